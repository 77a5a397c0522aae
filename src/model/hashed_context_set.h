// HashedContextSet: the workhorse of the context models. A model sets a few
// context hashes per byte; for each, the set finds bit-history states in a
// table of 64-byte buckets (seven 7-byte slots, checksums and a recency byte
// in one cache line), steps them with each coded bit and pushes six inputs per
// context: one from the context's run record, five from its state.
//
// A byte's bits are split into three groups (bits 0-1, 2-4, 5-7), each with
// its own slot, looked up at bits 0, 2 and 5.
#pragma once

#include <cassert>
#include <cstdint>

#include "frontend/tracked_array.h"
#include "model/coding_state.h"
#include "model/lagged_random.h"
#include "model/mixer_inputs.h"
#include "model/prefetch.h"

namespace zorvix {

class HashedContextSet {
 public:
  // Inputs each context set pushes for a bit.
  static constexpr int kInputsPerContext = 6;

  // contexts: the most set per byte.
  HashedContextSet(MemoryTally& tally, int32_t size_bytes, int contexts);

  // Called at a byte boundary, once per context in a fixed order.
  void set_context(uint32_t x) {
    assert(set_count_ < contexts_.count());
    uint32_t h = x * 987654323u + uint32_t(set_count_);
    h = (h << 16) | (h >> 16);
    contexts_[size_t(set_count_)].hash = h * 123456791u + uint32_t(set_count_);
    ++set_count_;
  }

  // Steps the contexts set so far with the bit just coded and pushes
  // kInputsPerContext * set_count inputs; returns how many contexts have a nonzero state for
  // the coming bit.
  int contribute(MixerInputs& m, const CodingState& st, LaggedRandom& random);

  // contribute() in two passes, for a set whose draws must be over before
  // its inputs are pushed (compression on two model threads). draw_pass()
  // does every step that reads or writes the table or draws, context by
  // context as contribute() does, and keeps what the inputs need; it returns
  // what contribute() does. input_pass() then steps the maps and pushes the
  // inputs, touching no table byte. Together they give contribute()'s bytes.
  int draw_pass(const CodingState& st, LaggedRandom& random);
  void input_pass(MixerInputs& m, const CodingState& st);
  // The inputs the coming contribute() or input_pass() pushes.
  int pending_inputs() const { return kInputsPerContext * set_count_; }

  // Fetches the buckets of the first lookups of the contexts set so far.
  void prefetch() const {
    for (int i = 0; i < set_count_; ++i) zorvix::prefetch(bucket(contexts_[size_t(i)].hash + 1));
  }

  uint32_t hash(int i) const { return contexts_[size_t(i)].hash; }
  // Slot lookup for context hash h and group key k; exposed for tests.
  uint8_t* lookup(uint32_t h, uint32_t k);
  const uint8_t* bucket(uint32_t key) const { return table_.data() + size_t(key & bucket_mask_) * 64; }
  const uint8_t* table() const { return table_.data(); }

 private:
  static constexpr int kRecency = 14;   // the recency byte follows 7 checksums
  static constexpr int kSlotBase = 15;  // and the slots follow it

  // 32 bytes, as the memory figure counts them.
  struct Context {
    uint8_t* state;  // the state byte for the coming bit, or &none
    uint8_t* slot;   // the slot of the current bit group
    uint8_t* run;    // run record (count, byte) in the byte's first slot
    uint32_t hash;   // finalised context hash
    uint8_t last;    // the state whose map entry was used last
    // Stands in for a missing state: 0 when chosen, and stepping it draws
    // nothing (one step from 0 stays below the discounted states).
    uint8_t none;
  };
  static_assert(sizeof(Context) == 32);

  // What a context's inputs need of the table, read by its table step.
  struct TableRead {
    int run_input;
    int state;  // the state byte for the coming bit
  };
  // The most contexts a set takes, for the draw pass's record.
  static constexpr int kMaxContexts = 32;

  uint8_t* find_slot(uint32_t h, uint32_t k);
  // A new slot for checksum c in a bucket where no slot has it.
  uint8_t* new_slot(uint8_t* bucket, uint16_t c);

  template <bool Wide>
  int contribute_at(MixerInputs& m, const CodingState& st, LaggedRandom& random);
  template <int J, bool Wide>
  int contribute_at(MixerInputs& m, const CodingState& st, LaggedRandom& random);
  template <int J>
  TableRead table_step(Context* cx, int y, int p, int c1, LaggedRandom& random);
  template <int J>
  int draw_pass_at(const CodingState& st, LaggedRandom& random);
  template <bool Wide>
  void input_pass_at(MixerInputs& m, const CodingState& st);

  TrackedArray<uint8_t, 64> table_;
  uint32_t bucket_mask_;
  TrackedArray<Context> contexts_;
  TrackedArray<uint16_t> maps_;  // one StateProbMap of 256 entries per context
  int set_count_ = 0;
  // The draw pass's reads, by context, for the input pass; outside the
  // memory figure, which counts the format's tables.
  struct Pending {
    int16_t run_input;
    uint8_t state;
  };
  Pending pending_[kMaxContexts];
};

}  // namespace zorvix
