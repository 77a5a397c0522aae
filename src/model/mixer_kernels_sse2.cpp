/*
 * Computes the mixer's dot products and weight updates eight 16-bit lanes at a time. The loops
 * touch whole blocks of eight, so the arrays must reach the multiple of eight at or above n. The
 * one-block kernel trains on the old inputs before it overwrites them, then multiplies the new
 * inputs by the weights just trained.
 */
#include "model/mixer_kernels.h"

#include <emmintrin.h>

#include "model/mixer_kernels_x86.h"

namespace zorvix {

namespace {

int32_t dot_product_sse2(const int16_t* x, const int16_t* w, int n) {
  __m128i sum = _mm_setzero_si128();
  for (int j = 0; j < n; j += 8) {
    __m128i p = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j)));
    // Each pair sum is shifted before it is added, so rounding is per pair: 255 and 255 add 0, not
    // 1.
    sum = _mm_add_epi32(sum, _mm_srai_epi32(p, 8));
  }
  return horizontal_sum(sum);
}

void train_sse2(const int16_t* x, int16_t* w, int n, int err) {
  // The lanes keep 16 bits of err; the mixer's errors fit, being at most 4096 * 7 = 28672 in size.
  const __m128i e = _mm_set1_epi16(int16_t(err));
  for (int j = 0; j < n; j += 8) {
    __m128i* const wj = reinterpret_cast<__m128i*>(w + j);
    _mm_storeu_si128(wj, train_step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)), _mm_loadu_si128(wj), e));
  }
}

}  // namespace

int32_t train_dot8_sse2(int16_t* x, int16_t* w, int err, const int16_t* x_new) {
  const __m128i wv = train_step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), _mm_set1_epi16(int16_t(err)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), wv);
  const __m128i nv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x_new));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(x), nv);
  __m128i sum = _mm_srai_epi32(_mm_madd_epi16(nv, wv), 8);
  return horizontal_sum(sum);
}

const MixerKernels kSse2Kernels = {
    "sse2",         dot_product_sse2, train_sse2, dot_rows_each<dot_product_sse2>, train_rows_each<train_sse2>,
    train_dot8_sse2};

}  // namespace zorvix
