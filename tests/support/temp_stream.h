// Temporary streams for tests that drive the coding layer without files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace zorvix::test {

// An empty temporary stream, removed when closed: the program's own, since
// the C library's tmpfile() writes to the drive's root on Windows, where it
// may fail. A test without one cannot run, so failing here stops it.
inline std::FILE* temp_file() {
  std::FILE* f = create_temp_file();
  if (!f) {
    std::perror("temporary file");
    std::abort();
  }
  return f;
}

// A temporary stream holding bytes, positioned at its start.
inline std::FILE* stream_with(const std::string& bytes) {
  std::FILE* f = temp_file();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// Everything the stream holds, read from its start.
inline std::string stream_contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  for (int c; (c = std::getc(f)) != EOF;) s += char(c);
  return s;
}

}  // namespace zorvix::test
