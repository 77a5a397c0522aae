// StateProbMap: an adaptive probability for each of the 256 bit-history
// states, starting from the counts the state stands for. The entry used for
// the previous bit learns it (rate 1/256) when the map is next consulted.
#pragma once

#include <cstdint>

#include "model/coding_state.h"

namespace zorvix {

// The starting entry of state s: (o + 1) / (z + o + 2) scaled by 65536, with
// one-sided counts weighted 64 times.
uint16_t state_prob_initial(int s);

// The update step shared by every StateProbMap; e moves toward y by 1/256.
inline uint16_t state_prob_step(uint32_t e, int y) {
  // The target and the rounding in one term, which a loop over entries
  // computes once.
  return uint16_t(int32_t(e) + ((int32_t((y << 16) + 128) - int32_t(e)) >> 8));
}

class StateProbMap {
 public:
  explicit StateProbMap(MemoryTally& tally);

  // Trains the entry of the last state with y, then returns the 12-bit
  // probability of state s.
  int predict(int s, int y) {
    entries_[size_t(last_state_)] = state_prob_step(entries_[size_t(last_state_)], y);
    last_state_ = s;
    return entries_[size_t(s)] >> 4;
  }

 private:
  int32_t last_state_ = 0;
  TrackedArray<uint16_t> entries_;
};

}  // namespace zorvix
