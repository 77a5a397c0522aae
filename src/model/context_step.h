// The tables a hashed context's step reads by state and by run count, and
// the input half of the step: once the table half (HashedContextSet's loop)
// has given a context's state and run record, the run input, the map step
// and the six inputs. One thread runs both halves context by context; the
// deferral (deferred_inputs.h) runs this half later, on the coder thread.
// Private to HashedContextSet and DeferredInputs.
#pragma once

#include <cstdint>

#include "model/bit_history_table.h"
#include "model/context_inputs.h"
#include "model/numeric_tables.h"
#include "model/state_prob_map.h"

namespace zorvix::context_step {

// What the context loop reads by state and by run count, in one place, so
// that one base address reaches them all.
struct LoopTables {
  // First, so that the tables' address is that of forms[0] too.
  StateInputForm forms[4];
  uint8_t next[2][256];  // the state after a 0 and after a 1
  uint8_t flags[256];    // bit 0: the state stands for no zeros, bit 1: for no ones
  // Bytes from forms[0] (the tables' start) to the form of each state's
  // flags: one load finds the form.
  uint8_t form_offset[256];
  // The size of a run input by run count: log2 of the count, halved for a
  // run that followed a change.
  int16_t run_sizes[256];
  // By a map entry's 12-bit probability q12: logit(q12) >> 2 and q12 >> 4,
  // packed by stretch_and_q().
  uint32_t stretch_q[4096];
};

inline LoopTables build_loop_tables() {
  LoopTables t{};
  for (size_t s = 0; s < 256; ++s) {
    t.next[0][s] = next_state(uint8_t(s), 0);
    t.next[1][s] = next_state(uint8_t(s), 1);
    t.flags[s] = detail::kNoCount[s];
    t.form_offset[s] = uint8_t(t.flags[s] * sizeof(StateInputForm));
    t.run_sizes[s] = int16_t(detail::kLogScaledTable[s + 1] * ((s & 1) ? 4 : 8));
  }
  for (int f = 0; f < 4; ++f) t.forms[f] = kStateInputForms[f];
  for (int q12 = 0; q12 < 4096; ++q12) t.stretch_q[q12] = stretch_and_q(logit(q12) >> 2, q12 >> 4);
  return t;
}

inline const LoopTables kLoop = build_loop_tables();

// The run input of run count `count` and run byte v at bit position j with
// partial p (its leading 1 at bit j), without a branch on whether v still
// agrees with p. With p's bits moved up to v's top (the leading 1 dropped,
// the same for every context of a bit), t is 0 or 1 when v's top j bits
// are p's, and then it is v's bit 7 - j, the bit the run foretells.
inline int run_input(int count, int v, int j, int p) {
  const int size = kLoop.run_sizes[count];
  const unsigned t = unsigned(v ^ ((p << (8 - j)) & 255)) >> (7 - j);
  const int negate = int(t) - 1;  // -1 when the run's bit is 0
  const int signed_size = (size ^ negate) - negate;
  return signed_size & ((int(t) - 2) >> 31);  // a mask, not a branch that would follow the data
}

// The map step and the inputs of a context whose state for the coming bit
// is s: the map entry of `last` (the state used last) learns y, s becomes
// the one used last, and the run input and s's five inputs go to out (spare
// as for six_inputs). Inlined by force: it runs once per context and bit,
// and left to itself the compiler calls it. s comes at full width, as the
// index it is: as an int the loop extended it again for each table.
[[gnu::always_inline]] inline void input_step(int16_t* out, uint16_t* map, uint8_t& last, size_t s, int y, int run,
                                              bool spare) {
  const LoopTables& tables = kLoop;
  uint16_t& learned = map[last];
  learned = state_prob_step(learned, y);
  last = uint8_t(s);
  const auto* form =
      reinterpret_cast<const StateInputForm*>(reinterpret_cast<const char*>(&tables) + tables.form_offset[s]);
  six_inputs(out, run, tables.stretch_q[map[s] >> 4], tables.flags[s], *form, spare);
}

}  // namespace zorvix::context_step
