// RefineMap: per context, a piecewise-linear curve over the logit domain (33
// points, 128 apart, starting as the identity) that maps a probability to a
// corrected one. Both end points of the segment used learn the next bit.
#pragma once

#include <cassert>
#include <cstdint>

#include "base/tracked_array.h"
#include "model/numeric_tables.h"
#include "model/prefetch.h"

namespace zorvix {

// Cache-line aligned: the predictor's maps are used by the thread that mixes
// while another writes the models' state (compression across cores).
class alignas(64) RefineMap {
 public:
  RefineMap(MemoryTally& tally, int32_t contexts);

  // Fetches the curve of context cx (66 bytes, at most two cache lines).
  void prefetch(uint32_t cx) const {
    const uint16_t* e = entries_.data() + cx * 33;
    zorvix::prefetch(e);
    zorvix::prefetch(e + 32);
  }

  // Trains the two entries of the previous call with y, then returns the
  // refined probability of p in context cx.
  int refine(int p, uint32_t cx, int y, int rate = 7) {
    train(y, rate);
    return lookup(logit(p), cx);
  }

  // The two halves of refine, for a caller that has the logit s of p already
  // or trains early: the entries of the previous lookup learn y.
  void train(int y, int rate = 7) {
    const int32_t g = y * (65534 + (1 << rate));
    uint16_t* e = last_;
    e[0] = uint16_t(e[0] + ((g - int32_t(e[0])) >> rate));
    e[1] = uint16_t(e[1] + ((g - int32_t(e[1])) >> rate));
  }
  int lookup(int32_t s, uint32_t cx) {
    assert(cx < uint32_t(entries_.count() / 33));
    const int32_t w = s & 127;
    const uint16_t* e = last_ = entries_.data() + cx * 33 + uint32_t((s + 2048) >> 7);
    return (e[0] * (128 - w) + e[1] * w) >> 11;
  }

 private:
  TrackedArray<uint16_t> entries_;
  uint16_t* last_;  // the lower of the two entries used last
};

}  // namespace zorvix
