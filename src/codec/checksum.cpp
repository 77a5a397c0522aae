/*
 * Computes a running XXH3-64 over a byte sequence, holding pending bytes in a buffer that must
 * reach the hash state in order.
 */
#include "codec/checksum.h"

#include <algorithm>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace zorvix {

struct Checksum::State {
  XXH3_state_t xxh;
};

uint64_t checksum_of(const void* data, size_t n) { return XXH3_64bits(data, n); }

Checksum::Checksum() : state_(std::make_unique<State>()) { reset(); }
Checksum::~Checksum() = default;

Checksum::Checksum(const Checksum& other) : state_(std::make_unique<State>()) { *this = other; }

Checksum& Checksum::operator=(const Checksum& other) {
  if (this == &other) return *this;
  XXH3_copyState(&state_->xxh, &other.state_->xxh);
  used_ = other.used_;
  // Only the first used_ bytes still await hashing.
  std::copy(other.buffer_, other.buffer_ + used_, buffer_);
  return *this;
}

void Checksum::drain() {
  XXH3_64bits_update(&state_->xxh, buffer_, used_);
  used_ = 0;
}

void Checksum::add(const void* data, size_t n) {
  // Bytes buffered earlier precede this block, so hashing them later would change the checksum.
  drain();
  XXH3_64bits_update(&state_->xxh, data, n);
}

uint64_t Checksum::value() {
  drain();
  // The digest leaves the state intact, so adding may continue afterwards.
  return XXH3_64bits_digest(&state_->xxh);
}

void Checksum::reset() {
  XXH3_64bits_reset(&state_->xxh);
  used_ = 0;
}

}  // namespace zorvix
