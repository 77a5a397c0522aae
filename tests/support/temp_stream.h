// Temporary streams for tests that drive the coding layer without files.
#pragma once

#include <cstdio>
#include <string>

namespace zorvix::test {

// A temporary stream holding bytes, positioned at its start.
inline std::FILE* stream_with(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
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
