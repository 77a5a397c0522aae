// Temporary streams for the coding tests.
#pragma once

#include <cstdio>
#include <string>

#include "coding/archive_coder.h"
#include "support/temp_stream.h"

namespace zorvix::test {

// A level-0 compress-mode coder that reads its bytes from a stream, as the
// proof pass does: the way to drive the decoders over a given block stream.
struct ProofReader {
  explicit ProofReader(const std::string& bytes)
      : archive(temp_file()), stream(stream_with(bytes)), coder(CoderMode::compress, archive, 0, tally, false) {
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
