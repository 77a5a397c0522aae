// DeferredInputs: the deferral (ZORVIX_THREADS=3 or more). Compressing
// across cores, the models' thread runs each hashed context set's loop with
// the table halves alone: every step that reads or writes a table or draws
// from the shared generator, in the format's order. What each context's
// input half needs (its run record and state) goes to the bit's
// DeferredInputs, which travels in the pipeline's queue; the coder thread
// runs the input halves (the maps and the inputs) just before it mixes the
// bit. The input halves touch only each set's maps and its own copy of the
// contexts' last states, so nothing goes back to the models' thread, and the
// inputs are those one thread pushes.
#pragma once

#include <cassert>
#include <vector>

#include "model/hashed_context_set.h"

namespace zorvix {

// The sets whose contexts' last states the deferral holds: one thread keeps
// them in each context, the deferral in a copy of its own (on the coder
// thread's cache lines). A set's states move to the copy before the first
// bit it defers and come back when the deferral ends, so that compression
// can switch between the deferral and one thread at any bit.
class DeferralHolds {
 public:
  DeferralHolds() = default;
  DeferralHolds(const DeferralHolds&) = delete;
  DeferralHolds& operator=(const DeferralHolds&) = delete;

  // On the models' thread, before set's first deferred bit.
  void take(HashedContextSet& set);
  // Once every deferred bit has run: each set taken gets its states back.
  void give_back();

 private:
  std::vector<HashedContextSet*> sets_;
};

class DeferredInputs {
 public:
  explicit DeferredInputs(DeferralHolds& holds) : holds_(holds) {}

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
  // Runs the input halves, writing the inputs to x: y is the bit just coded
  // and partial that of the coming bit. REQUIRES: the DeferredInputs of
  // earlier bits have run, in order.
  void run(int16_t* x, int y, int partial) const;

  DeferralHolds& holds() const { return holds_; }

 private:
  struct Entry {
    HashedContextSet* set;
    int offset;
    int n;
    int first;
  };
  DeferralHolds& holds_;
  Entry sets_[kMaxSets];
  HashedContextSet::TableRead reads_[kMaxReads];
  int set_count_ = 0;
  int read_count_ = 0;
};

}  // namespace zorvix
