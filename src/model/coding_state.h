// CodingState: what every model reads about the bits coded so far, and the
// circular history of whole bytes.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

#include "base/tracked_array.h"

namespace zorvix {

struct CodingState {
  int32_t last_bit = 0;   // the bit just coded
  int32_t partial = 1;    // bits of the current byte behind a leading 1
  uint32_t last4 = 0;     // last four whole bytes, newest in bits 0..7
  int32_t bit_index = 0;  // bits of the current byte coded so far, 0..7
  // Whole bytes coded in the run, counted modulo 2^32; readers that mean a
  // signed position convert it (a run can pass 2 GiB).
  uint32_t byte_count = 0;
  TrackedArray<uint8_t> history;
  uint32_t history_mask = 0;

  CodingState(MemoryTally& tally, int32_t history_size)
      : history(tally, history_size), history_mask(uint32_t(history_size) - 1) {
    assert(std::has_single_bit(uint32_t(history_size)));  // reads wrap with the mask
  }

  // The byte k positions back; any k reads a slot of the buffer.
  int back(uint32_t k) const { return history[(byte_count - k) & history_mask]; }
  // The byte at run position p.
  int at(uint32_t p) const { return history[p & history_mask]; }

  // Folds last_bit into partial; a completed byte enters the history.
  void advance() {
    partial = partial * 2 + last_bit;
    if (partial >= 256) {
      uint32_t b = uint32_t(partial - 256);
      history[byte_count & history_mask] = uint8_t(b);
      ++byte_count;
      last4 = (last4 << 8) | b;
      partial = 1;
    }
    bit_index = (bit_index + 1) & 7;
  }
};

}  // namespace zorvix
