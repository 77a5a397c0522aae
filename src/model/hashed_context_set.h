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

#include "base/tracked_array.h"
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
  // kInputsPerContext * set_count inputs; returns how many contexts have a
  // nonzero state for the coming bit. Context by context, in one loop: the
  // table half of a context's step (the steps that read or write the table
  // or draw), then its input half (its map and its inputs). When m defers
  // its inputs (ZORVIX_THREADS=3 or more, deferred_inputs.h), the loop runs
  // the table halves alone: the inputs' room is pushed, and m's
  // DeferredInputs keeps what the input halves need, to run them later.
  int contribute(MixerInputs& m, const CodingState& st, LaggedRandom& random);

  // What a context's input half needs of the table: its run count and run
  // byte (count in the low byte) and its state for the coming bit.
  struct TableRead {
    uint16_t run;
    uint8_t state;
  };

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
    uint8_t last;    // the state whose map entry was used last (deferred_last_ when deferring)
    // Stands in for a missing state: 0 when chosen, and stepping it draws
    // nothing (one step from 0 stays below the discounted states).
    uint8_t none;
  };
  static_assert(sizeof(Context) == 32);

  // What a context's table half read: the run input (or, for the
  // deferral, the run count and byte it comes from) and the state for the
  // coming bit.
  struct StepRead {
    int run;
    size_t state;  // full width: the input half indexes its tables by it
  };
  // Where the loop's inputs go.
  enum class Inputs {
    now,         // each context's input half runs at once (one thread, or the pipeline's models)
    now_narrow,  // the same, where m has no room for the two values past the last six
    later,       // the deferral: what the input halves need goes to m's DeferredInputs
  };
  // The most contexts a set takes, for the deferral's own states.
  static constexpr int kMaxContexts = 32;

  uint8_t* find_slot(uint32_t h, uint32_t k);
  // A new slot for checksum c in a bucket where no slot has it.
  uint8_t* new_slot(uint8_t* bucket, uint16_t c);

  // The loop at bit position J (or st's), its inputs going Where.
  template <int J, Inputs Where>
  int step_contexts(MixerInputs& m, const CodingState& st, LaggedRandom& random);
  template <Inputs Where>
  int step_contexts(MixerInputs& m, const CodingState& st, LaggedRandom& random);
  template <int J, bool RunInput>
  StepRead table_half(Context* cx, int y, int p, int c1, LaggedRandom& random);
  // contribute() when m defers its inputs.
  [[gnu::noinline]] int defer(MixerInputs& m, const CodingState& st, LaggedRandom& random);

  // The deferral's input halves (deferred_inputs.cpp): the n contexts' map
  // steps and inputs from what their table halves read, to out; y is the
  // bit just coded, partial that of the coming bit, and spare says out may
  // take two values past the last six. They run in the order of the table
  // halves, touch no table byte, and keep their own copy of each context's
  // last state.
  friend class DeferredInputs;
  friend class DeferralHolds;
  void input_pass(int16_t* out, const TableRead* reads, int n, int y, int partial, bool spare);

  TrackedArray<uint8_t, 64> table_;
  uint32_t bucket_mask_;
  TrackedArray<Context> contexts_;
  TrackedArray<uint16_t> maps_;  // one StateProbMap of 256 entries per context
  int set_count_ = 0;
  // Whether deferred_last_ holds the last states (DeferralHolds), not
  // Context; beside what the models' thread reads, away from the copy.
  bool deferring_ = false;
  // The deferral's copy of each context's `last`, on a line of its own
  // since the input halves then run on another thread than the table
  // halves; outside the memory figure, which counts the format's tables.
  // One thread keeps the state in Context, where the loop finds it with
  // the rest: reading it from here too cost that loop 1 % more
  // instructions at level 5.
  alignas(64) uint8_t deferred_last_[kMaxContexts] = {};
};

}  // namespace zorvix
