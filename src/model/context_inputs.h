// The six inputs a hashed context pushes for a bit, and the tables its steps
// read, shared by the set's own loop and the context-input kernels. Internal
// linkage throughout: the kernel sources are compiled for their own
// instruction sets (see mixer_kernels_x86.h).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#define ZORVIX_SSE2_INPUTS 1
#include <emmintrin.h>
#endif

namespace zorvix {

// The five state inputs as st * a + q * b + c per lane, from the state's
// flags (bit 0: no zeros seen, z; bit 1: no ones, o). The products are taken
// in pairs (a, b) against (st, q); lane 0 is left for the run input.
struct StateInputForm {
  alignas(16) int16_t low[8];   // lanes 0-3: (a, b) pairs
  alignas(16) int16_t high[8];  // lanes 4-7
  alignas(16) int16_t c[8];
};

// What the context steps read by state, by run count and by probability.
struct ContextLoopTables {
  uint8_t next[2][256];  // the state after a 0 and after a 1
  uint8_t flags[256];    // bit 0: the state stands for no zeros, bit 1: for no ones
  // The size of a run input by run count: log2 of the count, halved for a
  // run that followed a change.
  int16_t run_sizes[256];
  StateInputForm forms[4];
};

extern const ContextLoopTables kContextLoop;

// The six inputs of one context: the run input, then st = logit(q12) >> 2,
// 2q - 255, (z - o) st, (q if z) - (255 - q if o), (q if o) - (255 - q if z),
// with q = q12 >> 4 and z, o the state's flags. Any CPU.
static inline void six_inputs_portable(int16_t* out, int run, int stretch, int q, int flags) {
  const int z = flags & 1, o = flags >> 1;
  // (z ? q : 0) - (o ? 255 - q : 0) and its mirror, with t = (z + o) * q.
  const int t = (z + o) * q;
  out[0] = int16_t(run);
  out[1] = int16_t(stretch);
  out[2] = int16_t(2 * q - 255);
  out[3] = int16_t((z - o) * stretch);
  out[4] = int16_t(t - 255 * o);
  out[5] = int16_t(t - 255 * z);
}

#ifdef ZORVIX_SSE2_INPUTS
// The same in one vector; with spare, in one store that writes two lanes
// past the six (which what follows writes over).
static inline void six_inputs_sse2(int16_t* out, int run, int stretch, int q, int flags, bool spare) {
  const __m128i* form = reinterpret_cast<const __m128i*>(&kContextLoop.forms[flags]);
  const __m128i pair = _mm_set1_epi32(int32_t(uint32_t(q) << 16 | uint16_t(stretch)));
  const __m128i low = _mm_madd_epi16(pair, _mm_load_si128(form));
  const __m128i high = _mm_madd_epi16(pair, _mm_load_si128(form + 1));
  __m128i inputs = _mm_add_epi16(_mm_packs_epi32(low, high), _mm_load_si128(form + 2));
  inputs = _mm_insert_epi16(inputs, run, 0);
  if (spare) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), inputs);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), inputs);
    const int32_t last_two = _mm_cvtsi128_si32(_mm_srli_si128(inputs, 8));
    std::memcpy(out + 4, &last_two, 4);
  }
}
#endif

static inline void six_inputs(int16_t* out, int run, int stretch, int q, int flags, bool spare) {
#ifdef ZORVIX_SSE2_INPUTS
  six_inputs_sse2(out, run, stretch, q, flags, spare);
#else
  (void)spare;
  six_inputs_portable(out, run, stretch, q, flags);
#endif
}

// The run input at bit j with partial p, from the run byte v and the size
// of the run: the size, signed by v's bit j, when v agrees with the bits
// coded so far; else 0. Without a branch on the agreement.
static inline int run_input(int v, int size, int j, int p) {
  const int negate = ((v >> (7 - j)) & 1) - 1;  // -1 when the run's bit is 0
  const int signed_size = (size ^ negate) - negate;
  return signed_size & -int(((v + 256) >> (8 - j)) == p);
}

}  // namespace zorvix
