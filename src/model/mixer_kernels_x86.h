// What the SSE2 and AVX2 kernel sets share. Internal linkage throughout:
// each kernel source is compiled for its own instruction set, and a shared
// inline function with external linkage could reach the SSE2 code compiled
// for AVX2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zorvix {

// The sum of the four 32-bit lanes of v, wrapping like the scalar reference.
static inline int32_t horizontal_sum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_cvtsi128_si32(v);
}

}  // namespace zorvix
