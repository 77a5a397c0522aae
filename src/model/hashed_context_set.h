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
  // kInputsPerContext * set_count inputs; returns how many contexts have a nonzero state for
  // the coming bit. When m defers its inputs, only the table pass runs here:
  // the inputs' room is pushed, and m's DeferredInputs records the rest.
  int contribute(MixerInputs& m, const CodingState& st, LaggedRandom& random);

  // What a context's inputs need of the table: its run count and run byte
  // (count in the low byte) and its state for the coming bit.
  struct TableRead {
    uint16_t run;
    uint8_t state;
  };
  // contribute() in two passes, so that the second can run on another
  // thread. table_pass() does every step that reads or writes the table or
  // draws, context by context as contribute() does, keeps in `reads`
  // (set_count() of them, counted before the call) what the inputs need,
  // and returns what contribute() does. input_pass() then steps the maps
  // and writes the n contexts' inputs to out, touching no table byte; y is
  // the bit just coded, partial that of the coming bit, and spare says out
  // may take two values past the last six. The input passes of a set run in
  // the order of its table passes; together they give contribute()'s bytes,
  // for a set that is stepped by them alone.
  int table_pass(const CodingState& st, LaggedRandom& random, TableRead* reads);
  void input_pass(int16_t* out, const TableRead* reads, int n, int y, int partial, bool spare);
  int set_count() const { return set_count_; }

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

  // What a context's table step read: the run input (for the table pass,
  // the run count and byte it comes from) and the state for the coming bit.
  struct StepRead {
    int run;
    int state;
  };
  // The most contexts a set takes, for the input pass's own states.
  static constexpr int kMaxContexts = 32;

  uint8_t* find_slot(uint32_t h, uint32_t k);
  // A new slot for checksum c in a bucket where no slot has it.
  uint8_t* new_slot(uint8_t* bucket, uint16_t c);

  template <bool Wide>
  int contribute_at(MixerInputs& m, const CodingState& st, LaggedRandom& random);
  template <int J, bool Wide>
  int contribute_at(MixerInputs& m, const CodingState& st, LaggedRandom& random);
  // Whole: as contribute() steps, with the run input; else the table
  // pass's part.
  template <int J, bool Whole>
  StepRead table_step(Context* cx, int y, int p, int c1, LaggedRandom& random);
  static int run_input(int count, int v, int j, int p);
  // contribute() when m defers its inputs.
  [[gnu::noinline]] int defer(MixerInputs& m, const CodingState& st, LaggedRandom& random);
  template <int J>
  int table_pass_at(const CodingState& st, LaggedRandom& random, TableRead* reads);

  TrackedArray<uint8_t, 64> table_;
  uint32_t bucket_mask_;
  TrackedArray<Context> contexts_;
  TrackedArray<uint16_t> maps_;  // one StateProbMap of 256 entries per context
  int set_count_ = 0;
  // The input pass's own copy of each context's `last`, on a line of its
  // own since it may run on another thread than the table pass; outside the
  // memory figure, which counts the format's tables.
  alignas(64) uint8_t input_last_[kMaxContexts] = {};
};

// The input passes a bit's table passes left to do: which set, where its
// inputs go, and what its table pass read. Compressing across cores, the
// models' thread fills one per bit and the mixer's thread runs it.
class DeferredInputs {
 public:
  // Most sets and contexts a bit steps at any level.
  static constexpr int kMaxSets = 16;
  static constexpr int kMaxReads = 160;

  void clear() {
    set_count_ = 0;
    read_count_ = 0;
  }
  // Room for the reads of n contexts of set, whose inputs go at offset.
  HashedContextSet::TableRead* add(HashedContextSet* set, int offset, int n) {
    assert(set_count_ < kMaxSets && read_count_ + n <= kMaxReads);
    sets_[set_count_++] = Entry{set, offset, n, read_count_};
    HashedContextSet::TableRead* reads = reads_ + read_count_;
    read_count_ += n;
    return reads;
  }
  // Writes the inputs to x; y and partial as for HashedContextSet::input_pass().
  void run(int16_t* x, int y, int partial) const {
    for (int k = 0; k < set_count_; ++k) {
      const Entry& e = sets_[k];
      e.set->input_pass(x + e.offset, reads_ + e.first, e.n, y, partial, false);
    }
  }

 private:
  struct Entry {
    HashedContextSet* set;
    int offset;
    int n;
    int first;
  };
  Entry sets_[kMaxSets];
  HashedContextSet::TableRead reads_[kMaxReads];
  int set_count_ = 0;
  int read_count_ = 0;
};

}  // namespace zorvix
