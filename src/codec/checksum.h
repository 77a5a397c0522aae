// The checksum of the archive trailer, the 64-bit XXH3 of a byte sequence
// (declared in zorvix.h): bytes come one at a time from the coder, so they
// are gathered into a buffer and handed to the hash in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "codec/zorvix.h"

namespace zorvix {

// A sink that only takes the checksum of what it is given: a tap on the
// bytes written somewhere else (TappedSink).
class ChecksumSink final : public ByteSink {
 public:
  bool write(const uint8_t* data, size_t n) override {
    sum_.add(data, n);
    return true;
  }
  uint64_t value() { return sum_.value(); }

 private:
  Checksum sum_;
};

}  // namespace zorvix
