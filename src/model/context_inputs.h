// The six inputs a hashed context pushes for a bit: the run input, then five
// from its state's probability. A portable form and an SSE2 form that gives
// the same lanes; the context loop uses the SSE2 one where it is built.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#define ZORVIX_SSE2_INPUTS 1
#include <emmintrin.h>
#endif

namespace zorvix {

// The six inputs: run, then st = logit(q12) >> 2, 2q - 255, (z - o) st,
// (q if z) - (255 - q if o), (q if o) - (255 - q if z), with q = q12 >> 4 and
// z, o the state's flags (bit 0 of flags: no zeros seen; bit 1: no ones).
inline void six_inputs_portable(int16_t* out, int run, int stretch, int q, int flags) {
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

// st and q packed in one word (st in the low half, q in the high), as the
// SSE2 form multiplies them: the context loop reads the pair from one table.
inline constexpr uint32_t stretch_and_q(int stretch, int q) { return uint32_t(q) << 16 | uint16_t(stretch); }

// The five state inputs as st * a + q * b + c per lane, by flags, for the
// SSE2 form. The products are taken in pairs (a, b) against (st, q); lane 0
// is left for the run input.
struct StateInputForm {
  alignas(16) int16_t low[8];   // lanes 0-3: (a, b) pairs
  alignas(16) int16_t high[8];  // lanes 4-7
  alignas(16) int16_t c[8];
};

inline constexpr StateInputForm state_input_form(int flags) {
  const int16_t z = int16_t(flags & 1), o = int16_t(flags >> 1);
  // st; 2q - 255; (z - o) st; (z + o) q - 255 o; (z + o) q - 255 z.
  return StateInputForm{{0, 0, 1, 0, 0, 2, int16_t(z - o), 0},
                        {0, int16_t(z + o), 0, int16_t(z + o), 0, 0, 0, 0},
                        {0, 0, -255, 0, int16_t(-255 * o), int16_t(-255 * z), 0, 0}};
}

// The four forms, by flags. The context loop keeps a copy beside its other
// tables, so that one base address reaches them all.
inline constexpr StateInputForm kStateInputForms[4] = {state_input_form(0), state_input_form(1), state_input_form(2),
                                                       state_input_form(3)};

#ifdef ZORVIX_SSE2_INPUTS
// The same in one vector, from st and q packed by stretch_and_q() and the
// form of the state's flags (of kStateInputForms or a copy); with spare, in
// one store that also writes the two lanes past the six (which whatever
// follows writes over).
inline void six_inputs_sse2(int16_t* out, int run, uint32_t stretch_q, const StateInputForm& state_form, bool spare) {
  const __m128i* form = reinterpret_cast<const __m128i*>(&state_form);
  const __m128i pair = _mm_set1_epi32(int32_t(stretch_q));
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

// The form the context loop uses; state_form is the form of flags. (The
// loop passes the form it has found beside its other tables: a separate
// pointer to the forms costs the loop a register.)
inline void six_inputs(int16_t* out, int run, uint32_t stretch_q, int flags, const StateInputForm& state_form,
                       bool spare) {
#ifdef ZORVIX_SSE2_INPUTS
  (void)flags;
  six_inputs_sse2(out, run, stretch_q, state_form, spare);
#else
  (void)state_form;
  (void)spare;
  six_inputs_portable(out, run, int16_t(stretch_q), int(stretch_q >> 16), flags);
#endif
}

}  // namespace zorvix
