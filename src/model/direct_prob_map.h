// DirectProbMap: an adaptive probability per (row, partial byte). The owner
// picks the row at each byte boundary; the entry used for the previous bit
// learns it (rate 1/128) when the map is next consulted.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

#include "model/coding_state.h"
#include "model/mixer_inputs.h"
#include "model/numeric_tables.h"
#include "model/prefetch.h"

namespace zorvix {

class DirectProbMap {
 public:
  DirectProbMap(MemoryTally& tally, int32_t size_bytes)
      : entries_(tally, size_bytes / 2), row_mask_(uint32_t(size_bytes / 2 - 256)) {
    // Rows of 256 entries under a mask.
    assert(size_bytes >= 512 && std::has_single_bit(uint32_t(size_bytes)));
    for (int32_t i = 0; i < size_bytes / 2; ++i) entries_[size_t(i)] = 32768;
  }

  void set_row(int32_t r) { row_base_ = (uint32_t(r) * 256) & row_mask_; }

  // Fetches the cache lines of row r (512 bytes, maybe not line-aligned), for
  // an owner that knows the row of a byte before that byte starts.
  void prefetch_row(int32_t r) const {
    const char* row = reinterpret_cast<const char*>(entries_.data() + ((uint32_t(r) * 256) & row_mask_));
    for (int k = 0; k < 512; k += 64) zorvix::prefetch(row + k);
    zorvix::prefetch(row + 511);
  }

  void contribute(MixerInputs& m, const CodingState& st) {
    uint32_t e = entries_[current_];
    entries_[current_] = uint16_t(int32_t(e) + ((int32_t(st.last_bit << 16) - int32_t(e) + 64) >> 7));
    current_ = row_base_ + uint32_t(st.partial);
    m.push_input(logit(entries_[current_] >> 4));
  }

 private:
  TrackedArray<uint16_t> entries_;
  uint32_t row_mask_;
  uint32_t row_base_ = 0;
  uint32_t current_ = 0;
};

}  // namespace zorvix
