/*
 * Fills the lookup tables by state and by run count once at start-up, and turns packed context
 * sources into mixer inputs one context at a time. The loop first writes all inputs contiguously
 * into made, then copies each segment's share to its destination.
 */
#include "model/context_input_kernels.h"

#include <cstring>

#include "model/bit_history_table.h"
#include "model/context_inputs.h"
#include "model/numeric_tables.h"

namespace zorvix {

namespace {

ContextLoopTables build_loop_tables() {
  ContextLoopTables t{};
  for (size_t s = 0; s < 256; ++s) {
    t.next[0][s] = next_state(uint8_t(s), 0);
    t.next[1][s] = next_state(uint8_t(s), 1);
    t.flags[s] = detail::kNoCount[s];
    // A changed byte restarts the count at 1 and repeats add 2, so odd counts mark such runs and
    // get half the factor: count 3 gives entry 4 times 4.
    t.run_sizes[s] = int16_t(detail::kLogScaledTable[s + 1] * ((s & 1) ? 4 : 8));
  }
  for (int f = 0; f < 4; ++f) {
    const int16_t z = int16_t(f & 1), o = int16_t(f >> 1);
    // st; 2q - 255; (z - o) st; (z + o) q - 255 o; (z + o) q - 255 z.
    t.forms[f] = StateInputForm{{0, 0, 1, 0, 0, 2, int16_t(z - o), 0},
                                {0, int16_t(z + o), 0, int16_t(z + o), 0, 0, 0, 0},
                                {0, 0, -255, 0, int16_t(-255 * o), int16_t(-255 * z), 0, 0}};
  }
  return t;
}

}  // namespace

const ContextLoopTables kContextLoop = build_loop_tables();

void context_inputs_reference(const InputSources& src, int n, int j, int p, const InputSegment* segments,
                              int segment_count, int16_t* made) {
  int16_t* out = made;
  for (int i = 0; i < n; ++i, out += 6) {
    const int fr = src.flags_run[i];
    const int run = run_input((fr >> 8) & 255, fr >> 16, j, p);
    // The cast restores the sign of st from the low half.
    six_inputs_portable(out, run, int16_t(src.stretch_q[i]), src.stretch_q[i] >> 16, fr & 3);
  }
  for (int k = 0; k < segment_count; ++k) {
    const InputSegment& g = segments[k];
    // Six 16-bit inputs take 12 bytes: first 2 and n 3 copy 36 bytes from made + 12.
    std::memcpy(g.out, made + 6 * g.first, size_t(12 * g.n));
  }
}

}  // namespace zorvix
