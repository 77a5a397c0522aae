// RunHashTable: buckets of eight fixed-size elements, each tagged with a
// 16-bit checksum and a priority byte, kept in order of last use. Elements of
// 4 bytes hold a run (count, byte) per context; elements of 9 bytes hold the
// JPEG model's seven bit-history states.
//
// Element layout: bytes 0-1 checksum, byte 2 priority (0 = empty), then data.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/tracked_array.h"

namespace zorvix {

template <int S>
class RunHashTable {
  static_assert(S == 4 || S == 9, "element size");

 public:
  // elements: a power of two, at least 8.
  RunHashTable(MemoryTally& tally, int32_t elements) : table_(tally, elements * S), mask_(uint32_t(elements - 1)) {}

  // The element for h, found or made, moved to the front of its bucket. The
  // returned position is the bucket's first element, not a stable handle.
  uint8_t* lookup(uint32_t h) {
    uint16_t c = uint16_t((h >> 16) ^ h);
    uint8_t* bucket = table_.data() + bucket_offset(h);
    int k = 0;
    for (; k < 8; ++k) {
      uint8_t* e = bucket + k * S;
      if (e[2] == 0) std::memcpy(e, &c, 2);
      uint16_t ec;
      std::memcpy(&ec, e, 2);
      if (ec == c) break;
    }
    if (k == 0) return bucket;
    if (k < 8) {
      uint8_t saved[S];
      std::memcpy(saved, bucket + k * S, S);
      std::memmove(bucket + S, bucket, size_t(k) * S);
      std::memcpy(bucket, saved, S);
      return bucket;
    }
    int victim = bucket[7 * S + 2] <= bucket[6 * S + 2] ? 7 : 6;
    std::memmove(bucket + S, bucket, size_t(victim) * S);
    std::memset(bucket, 0, S);
    std::memcpy(bucket, &c, 2);
    return bucket;
  }

  const uint8_t* table() const { return table_.data(); }
  const uint8_t* bucket(uint32_t h) const { return table_.data() + bucket_offset(h); }

 private:
  size_t bucket_offset(uint32_t h) const { return size_t((h * 8) & mask_) * S; }

  TrackedArray<uint8_t, 64> table_;
  uint32_t mask_;
};

}  // namespace zorvix
