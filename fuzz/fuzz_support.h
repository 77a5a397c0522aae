// Small helpers shared by the fuzz targets.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zorvix::fuzz {

namespace fs = std::filesystem;

// Reports a broken property and aborts, which both the fuzzing engine and
// the replay driver treat as a finding.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "FUZZ FAILURE: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// A read-only stream over the bytes, positioned at the start.
inline std::FILE* stream_over(const uint8_t* data, size_t size) {
  std::FILE* f = std::tmpfile();
  if (!f) fail("tmpfile");
  if (size > 0 && std::fwrite(data, 1, size, f) != size) fail("tmpfile write");
  std::rewind(f);
  return f;
}

// The program's messages go to standard output; a fuzz run has no use for
// them, and the engine's own report goes to standard error.
inline void silence_standard_output() {
  static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)done;
}

// A directory of this process's own under the temporary folder, made once
// and emptied by the caller as it needs; removed when the process exits.
// The path lives on the heap and is never destroyed: a function-local
// static's destructor would be registered after the exit handler and so
// run before it, leaving the handler an empty path and the folder behind.
inline const fs::path& process_scratch(const char* what) {
  static const fs::path* const dir = [what] {
    auto* p =
        new fs::path(fs::temp_directory_path() / (std::string("zorvix-") + what + "-" + std::to_string(::getpid())));
    fs::remove_all(*p);
    fs::create_directories(*p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(process_scratch(nullptr), ec);
    });
    return p;
  }();
  return *dir;
}

}  // namespace zorvix::fuzz
