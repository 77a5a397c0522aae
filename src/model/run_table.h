// RunTable: a RunHashTable of 4-byte elements and its current element, which
// holds the byte that last followed a context and how many times in a row
// it did (a run). Its input says how sure that run makes the next bit.
#pragma once

#include <cstdint>

#include "base/tracked_array.h"
#include "model/coding_state.h"
#include "model/numeric_tables.h"
#include "model/prefetch.h"
#include "model/run_hash_table.h"

namespace zorvix {

class RunTable {
 public:
  // The current element starts as the one found for hash 0.
  RunTable(MemoryTally& tally, int32_t size_bytes);

  // At a byte boundary: the current element learns b, then the element for
  // hash h becomes current. The lookup may wait while other work is done, as
  // long as it comes before the next input.
  void learn(int b);
  void prefetch(uint32_t h) const { zorvix::prefetch(table_.bucket(h)); }
  void find(uint32_t h) { current_ = table_.lookup(h); }

  // log_scaled(count + 1) * 8, signed by the run's bit, while the bits coded
  // so far in this byte agree with the run's byte; else 0. Without branches:
  // whether the run still agrees follows the data.
  int input(const CodingState& st) const {
    const int v = current_[3];
    const int j = st.bit_index;
    const int size = log_scaled(current_[2] + 1) * 8;
    const int negate = ((v >> (7 - j)) & 1) - 1;  // -1 when the run's bit is 0
    return ((size ^ negate) - negate) & -int(((v + 256) >> (8 - j)) == st.partial);
  }

 private:
  RunHashTable<4> table_;
  uint8_t* current_;
};

}  // namespace zorvix
