/*
 * Replays deferred input halves from the reads saved per bit, and moves each set's last states to
 * the copy those halves use and back.
 */
#include "model/deferred_inputs.h"

#include <bit>

#include "model/context_step.h"

namespace zorvix {

void DeferredInputs::run(int16_t* x, int y, int partial) const {
  for (int k = 0; k < set_count_; ++k) {
    const Entry& e = sets_[k];
    // No spare lanes: inputs pushed after this set's may already be in x and would be overwritten.
    e.set->input_pass(x + e.offset, reads_ + e.first, e.n, y, partial, false);
  }
}

void DeferralHolds::take(HashedContextSet& set) {
  for (int32_t i = 0; i < set.contexts_.count(); ++i) set.deferred_last_[i] = set.contexts_[size_t(i)].last;
  // Keeps defer() from taking the set again, which would overwrite the advanced copy with stale
  // states.
  set.deferring_ = true;
  sets_.push_back(&set);
}

void DeferralHolds::give_back() {
  for (HashedContextSet* set : sets_) {
    for (int32_t i = 0; i < set->contexts_.count(); ++i) set->contexts_[size_t(i)].last = set->deferred_last_[i];
    set->deferring_ = false;
  }
  sets_.clear();
}

// The input halves: per-context data only, so the order of the table halves
// no longer matters here.
void HashedContextSet::input_pass(int16_t* out, const TableRead* reads, int n, int y, int partial, bool spare) {
  // Partial 5 (binary 101) gives 2, the bits known so far.
  const int j = std::bit_width(unsigned(partial)) - 1;
  uint16_t* map = maps_.data();
  for (int i = 0; i < n; ++i, ++reads, out += kInputsPerContext, map += 256) {
    const int run = context_step::run_input(reads->run & 255, reads->run >> 8, j, partial);
    context_step::input_step(out, map, deferred_last_[i], reads->state, y, run, spare || i + 1 < n);
  }
}

}  // namespace zorvix
