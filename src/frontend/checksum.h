// The checksum of the archive trailer: the 64-bit XXH3 of a byte sequence.
// Bytes come one at a time from the coder, so they are gathered into a
// buffer and handed to the hash in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/byte_stream.h"

namespace zorvix {

// The 64-bit checksum of n bytes in one go.
uint64_t checksum_of(const void* data, size_t n);

// The checksum of a sequence given in parts. Copyable, so that a caller can
// try a continuation and keep it only if it is wanted.
class Checksum {
 public:
  Checksum();
  ~Checksum();
  Checksum(const Checksum& other);
  Checksum& operator=(const Checksum& other);

  void add(int byte) {
    buffer_[used_++] = uint8_t(byte);
    if (used_ == sizeof buffer_) drain();
  }
  // Adds n bytes at once.
  void add(const void* data, size_t n);
  // The checksum of every byte added so far; more may be added after it.
  uint64_t value();
  void reset();

 private:
  void drain();

  struct State;
  std::unique_ptr<State> state_;
  size_t used_ = 0;
  uint8_t buffer_[4096];
};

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
