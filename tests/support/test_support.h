// Helpers shared by the test programs: scratch directories, whole-file I/O,
// and running the built zorvix binary with no standard input.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zorvix::test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes);

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// The command that starts the built program: its path, after the emulator's
// command when the tests run under one.
std::vector<std::string> program_command();

// Runs the zorvix binary with the arguments in directory cwd, standard input
// from the null device.
RunResult run_zorvix(const std::vector<std::string>& args, const fs::path& cwd);

// The same, with child_setup run in the child just before the program starts
// (limits, another user); if it returns false the child exits with 126.
RunResult run_zorvix_with(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::function<bool()>& child_setup);

// Sets an environment variable (null: unsets it) for this process and the
// programs it starts, and puts back what was there when it goes (CI sets
// some variables for whole runs).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string kept_;
};

// The shared folder with corpus/ and reference/, or empty when absent.
fs::path shared_dir();
fs::path source_dir();

// Every kind of data the models tell apart, from the test fixtures: text,
// binary, a fax page (a 1-bit picture), a JPEG, a BMP and a TIFF (24-bit
// pictures) and x86 code.
std::vector<std::string> every_kind_of_data();

// Whether the shared folder must be there in full: ZORVIX_REQUIRE_SHARED is
// set (CI sets it where the folder is present), so a test that needs the
// folder fails rather than skips when something of it is missing.
bool shared_required();

// In a test: goes on only if `present` holds; otherwise skips, or fails
// where the shared folder is required. `what` names what is missing.
#define ZORVIX_NEED_SHARED(present, what)                                  \
  do {                                                                     \
    if (!(present)) {                                                      \
      if (::zorvix::test::shared_required()) FAIL() << "missing " << what; \
      GTEST_SKIP() << "missing " << what;                                  \
    }                                                                      \
  } while (false)

// Deterministic pseudo-random bytes.
std::string random_bytes(size_t n, uint32_t seed);

}  // namespace zorvix::test
