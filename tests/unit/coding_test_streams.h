// Temporary streams for the coding tests.
#pragma once

#include <cstdio>
#include <string>

#include "coding/archive_coder.h"

namespace zorvix::test {

// A temporary stream holding bytes, positioned at its start.
inline std::FILE* stream_with(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

inline std::string stream_contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  for (int c; (c = std::getc(f)) != EOF;) s += char(c);
  return s;
}

// A level-0 compress-mode coder that reads its bytes from a stream, as the
// proof pass does: the way to drive the decoders over a given block stream.
struct ProofReader {
  explicit ProofReader(const std::string& bytes)
      : archive(std::tmpfile()), stream(stream_with(bytes)), coder(CoderMode::compress, archive, 0, tally, false) {
    coder.set_temp_input(stream);
  }
  ~ProofReader() {
    std::fclose(stream);
    std::fclose(archive);
  }
  ProofReader(const ProofReader&) = delete;
  ProofReader& operator=(const ProofReader&) = delete;

  MemoryTally tally;
  std::FILE* archive;
  std::FILE* stream;
  ArchiveCoder coder;
};

}  // namespace zorvix::test
