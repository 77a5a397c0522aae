// What the SSE2 and AVX2 kernel sets share. Internal linkage throughout:
// each kernel source is compiled for its own instruction set, and a shared
// inline function with external linkage could reach the SSE2 code compiled
// for AVX2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zorvix {

// One training step of eight weights w on inputs x with error e (in every
// lane): w + ((((sat(2x) * e) >> 16) + 1) >> 1), saturated, as
// train_reference.
static inline __m128i train_step(__m128i x, __m128i w, __m128i e) {
  const __m128i b = _mm_mulhi_epi16(_mm_adds_epi16(x, x), e);
  return _mm_adds_epi16(w, _mm_srai_epi16(_mm_add_epi16(b, _mm_set1_epi16(1)), 1));
}

// The sum of the four 32-bit lanes of v, wrapping like the scalar reference.
static inline int32_t horizontal_sum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_cvtsi128_si32(v);
}

}  // namespace zorvix
