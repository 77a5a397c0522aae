// RunTable: a RunHashTable of 4-byte elements and its current element, which
// holds the byte that last followed a context and how many times in a row
// it did (a run). Its input says how sure that run makes the next bit.
#pragma once

#include <cstdint>

#include "frontend/tracked_array.h"
#include "model/coding_state.h"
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
  // so far in this byte agree with the run's byte; else 0.
  int input(const CodingState& st) const;

 private:
  RunHashTable<4> table_;
  uint8_t* current_;
};

}  // namespace zorvix
