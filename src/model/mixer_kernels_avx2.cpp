#include "model/mixer_kernels.h"

#include <immintrin.h>

namespace zorvix {

namespace {

// Input counts are multiples of 8, so a 16-lane loop leaves at most one
// 8-lane step, done with the 128-bit form of the same instructions.
int32_t dot_product_avx2(const int16_t* x, const int16_t* w, int n) {
  __m256i sum = _mm256_setzero_si256();
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256i p = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j)));
    sum = _mm256_add_epi32(sum, _mm256_srai_epi32(p, 8));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  if (j < n) {
    __m128i p = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j)));
    s = _mm_add_epi32(s, _mm_srai_epi32(p, 8));
  }
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

void train_avx2(const int16_t* x, int16_t* w, int n, int err) {
  const __m256i e = _mm256_set1_epi16(int16_t(err));
  const __m256i one = _mm256_set1_epi16(1);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j));
    __m256i a = _mm256_adds_epi16(xv, xv);
    __m256i b = _mm256_mulhi_epi16(a, e);
    __m256i c = _mm256_srai_epi16(_mm256_add_epi16(b, one), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + j), _mm256_adds_epi16(wv, c));
  }
  if (j < n) {
    __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j));
    __m128i a = _mm_adds_epi16(xv, xv);
    __m128i b = _mm_mulhi_epi16(a, _mm256_castsi256_si128(e));
    __m128i c = _mm_srai_epi16(_mm_add_epi16(b, _mm256_castsi256_si128(one)), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + j), _mm_adds_epi16(wv, c));
  }
}

}  // namespace

const MixerKernels kAvx2Kernels = {"avx2", dot_product_avx2, train_avx2};

}  // namespace zorvix
