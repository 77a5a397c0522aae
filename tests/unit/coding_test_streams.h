// Block streams for the coding tests, read as the proof pass reads them.
#pragma once

#include <string>

#include "base/byte_stream.h"
#include "coding/archive_coder.h"

namespace zorvix::test {

// A level-0 compress-mode coder that reads its bytes from memory, as the
// proof pass does: the way to drive the decoders over a given block stream.
struct ProofReader {
  explicit ProofReader(const std::string& bytes)
      : bytes(bytes), stream(this->bytes.data(), this->bytes.size()), coder(archive, 0, tally, false) {
    coder.set_temp_input(&stream);
  }

  std::string bytes;
  ByteReader stream;
  MemoryTally tally;
  MemorySink archive;
  ArchiveCoder coder;
};

}  // namespace zorvix::test
