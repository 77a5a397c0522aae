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

inline int32_t horizontal_sum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

// C rows in one pass: each 16 inputs are loaded once for all rows.
template <int C>
void dot_rows_fixed(const int16_t* x, const int16_t* const* rows, int n, int32_t* out) {
  __m256i sum[C];
  for (int k = 0; k < C; ++k) sum[k] = _mm256_setzero_si256();
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    for (int k = 0; k < C; ++k) {
      __m256i p = _mm256_madd_epi16(xv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + j)));
      sum[k] = _mm256_add_epi32(sum[k], _mm256_srai_epi32(p, 8));
    }
  }
  if (j < n) {  // one last group of 8
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    for (int k = 0; k < C; ++k) {
      __m128i p = _mm_madd_epi16(xv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + j)));
      sum[k] = _mm256_add_epi32(sum[k], _mm256_castsi128_si256(_mm_srai_epi32(p, 8)));
    }
  }
  for (int k = 0; k < C; ++k) out[k] = horizontal_sum(sum[k]);
}

template <int C>
void train_rows_fixed(const int16_t* x, int16_t* const* rows, const int* errs, int n) {
  __m256i e[C];
  for (int k = 0; k < C; ++k) e[k] = _mm256_set1_epi16(int16_t(errs[k]));
  const __m256i one = _mm256_set1_epi16(1);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    const __m256i a = _mm256_adds_epi16(xv, xv);
    for (int k = 0; k < C; ++k) {
      __m256i* w = reinterpret_cast<__m256i*>(rows[k] + j);
      __m256i c = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(a, e[k]), one), 1);
      _mm256_storeu_si256(w, _mm256_adds_epi16(_mm256_loadu_si256(w), c));
    }
  }
  if (j < n) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    const __m128i a = _mm_adds_epi16(xv, xv);
    for (int k = 0; k < C; ++k) {
      __m128i* w = reinterpret_cast<__m128i*>(rows[k] + j);
      __m128i b = _mm_mulhi_epi16(a, _mm256_castsi256_si128(e[k]));
      __m128i c = _mm_srai_epi16(_mm_add_epi16(b, _mm256_castsi256_si128(one)), 1);
      _mm_storeu_si128(w, _mm_adds_epi16(_mm_loadu_si128(w), c));
    }
  }
}

void dot_rows_avx2(const int16_t* x, const int16_t* const* rows, int count, int n, int32_t* out) {
  switch (count) {
    case 0: return;
    case 1: return dot_rows_fixed<1>(x, rows, n, out);
    case 2: return dot_rows_fixed<2>(x, rows, n, out);
    case 3: return dot_rows_fixed<3>(x, rows, n, out);
    case 4: return dot_rows_fixed<4>(x, rows, n, out);
    case 5: return dot_rows_fixed<5>(x, rows, n, out);
    case 6: return dot_rows_fixed<6>(x, rows, n, out);
    case 7: return dot_rows_fixed<7>(x, rows, n, out);
    default: return dot_rows_fixed<8>(x, rows, n, out);
  }
}

// Rows may repeat (a set chosen twice is trained twice, in order): the
// fused form is used only when all rows differ.
void train_rows_avx2(const int16_t* x, int16_t* const* rows, const int* errs, int count, int n) {
  for (int a = 0; a < count; ++a) {
    for (int b = a + 1; b < count; ++b) {
      if (rows[a] == rows[b]) return train_rows_each<train_avx2>(x, rows, errs, count, n);
    }
  }
  switch (count) {
    case 0: return;
    case 1: return train_rows_fixed<1>(x, rows, errs, n);
    case 2: return train_rows_fixed<2>(x, rows, errs, n);
    case 3: return train_rows_fixed<3>(x, rows, errs, n);
    case 4: return train_rows_fixed<4>(x, rows, errs, n);
    case 5: return train_rows_fixed<5>(x, rows, errs, n);
    case 6: return train_rows_fixed<6>(x, rows, errs, n);
    case 7: return train_rows_fixed<7>(x, rows, errs, n);
    default: return train_rows_fixed<8>(x, rows, errs, n);
  }
}

}  // namespace

const MixerKernels kAvx2Kernels = {"avx2", dot_product_avx2, train_avx2, dot_rows_avx2, train_rows_avx2};

}  // namespace zorvix
