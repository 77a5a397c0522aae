// LaggedRandom: the additive lagged generator shared by every hashed context
// set. Its draws follow the fixed order in which the sets are called, so it is
// part of the archive format.
#pragma once

#include <cstdint>

#include "frontend/tracked_array.h"

namespace zorvix {

class LaggedRandom {
 public:
  explicit LaggedRandom(MemoryTally& tally) : table_(tally, 64) {
    table_[0] = 123456789;
    table_[1] = 987654321;
    for (int k = 2; k < 64; ++k) {
      table_[size_t(k)] = table_[size_t(k - 1)] * 11 + ((table_[size_t(k - 2)] * 23) >> 4);
    }
  }

  uint32_t next() {
    ++index_;
    uint32_t v = table_[(index_ - 24) & 63] ^ table_[(index_ + 9) & 63];
    table_[index_ & 63] = v;
    return v;
  }

 private:
  TrackedArray<uint32_t> table_;
  uint32_t index_ = 0;  // grows without bound; only its value mod 64 counts
};

}  // namespace zorvix
