// Block streams for the coding tests, read as the proof reads a segment's.
#pragma once

#include <string>

#include "base/byte_stream.h"
#include "coding/block_decoder.h"

namespace zorvix::test {

// A block stream in memory and the channel the decoders read it through.
struct StreamOf {
  explicit StreamOf(const std::string& bytes)
      : bytes(bytes), reader(this->bytes.data(), this->bytes.size()), channel(reader) {}
  StreamOf(const StreamOf&) = delete;
  StreamOf& operator=(const StreamOf&) = delete;

  std::string bytes;
  ByteReader reader;
  StreamChannel channel;
};

}  // namespace zorvix::test
