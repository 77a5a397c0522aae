// HashedContextSet: the workhorse of the context models. A model sets a few
// context hashes per byte; for each, the set finds bit-history states in a
// table of 64-byte buckets (seven 7-byte slots, checksums and a recency byte
// in one cache line), steps them with each coded bit and pushes six inputs per
// context: one from the context's run record, five from its state.
//
// A byte's bits are split into three groups (bits 0-1, 2-4, 5-7), each with
// its own slot, looked up at bits 0, 2 and 5.
#pragma once

#include <cstdint>

#include "frontend/tracked_array.h"
#include "model/coding_state.h"
#include "model/lagged_random.h"
#include "model/neural_mixer.h"

namespace zorvix {

class HashedContextSet {
 public:
  // size_bytes: a power of two, at least 16384; contexts: the most set per byte.
  HashedContextSet(MemoryTally& tally, int32_t size_bytes, int contexts);

  // Called at a byte boundary, once per context in a fixed order.
  void set_context(uint32_t x) {
    uint32_t h = x * 987654323u + uint32_t(set_count_);
    h = (h << 16) | (h >> 16);
    hashes_[size_t(set_count_)] = h * 123456791u + uint32_t(set_count_);
    ++set_count_;
  }

  // Steps the contexts set so far with the bit just coded and pushes
  // 6 * set_count inputs; returns how many contexts have a nonzero state for
  // the coming bit.
  int contribute(NeuralMixer& m, const CodingState& st, LaggedRandom& random);

  int set_count() const { return set_count_; }
  uint32_t hash(int i) const { return hashes_[size_t(i)]; }
  // Slot lookup for context hash h and group key k; exposed for tests.
  uint8_t* lookup(uint32_t h, uint32_t k);
  const uint8_t* table() const { return table_.data(); }

 private:
  TrackedArray<uint8_t, 64> table_;
  uint32_t bucket_mask_;
  int contexts_;
  TrackedArray<uint32_t> hashes_;
  TrackedArray<uint8_t*> state_ptr_;
  TrackedArray<uint8_t*> slot_ptr_;
  TrackedArray<uint8_t*> run_ptr_;
  TrackedArray<uint16_t> maps_;        // contexts * 256 StateProbMap entries
  TrackedArray<int32_t> map_last_;     // each map's last state
  int set_count_ = 0;
};

}  // namespace zorvix
