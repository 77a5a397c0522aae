/*
 * Computes the mixer's dot products and weight updates sixteen 16-bit values at a time, for one
 * weight row or for several that share the input loads. Every step has to wrap, shift and saturate
 * exactly where the scalar reference does, since the results must agree bit for bit. The
 * several-row entry points turn a run-time row count into a template argument, and the fixed-count
 * loops then do the work. All of it is reached through the kernel table at the end, which must be
 * picked only on a CPU with AVX2.
 */
#include "model/mixer_kernels.h"

#include <immintrin.h>

#include "model/mixer_kernels_x86.h"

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
    // The shift comes before the sum because each pair is rounded down on its own: pairs of 255
    // and 1 give 0 + 0, whereas shifting their total of 256 would give 1.
    sum = _mm256_add_epi32(sum, _mm256_srai_epi32(p, 8));
  }
  if (j < n) {
    __m128i p = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j)));
    // Zero extension gives the upper four lanes a defined value of 0, so the sums already held
    // there pass through unchanged.
    sum = _mm256_add_epi32(sum, _mm256_zextsi128_si256(_mm_srai_epi32(p, 8)));
  }
  return horizontal_sum(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
}

void train_avx2(const int16_t* x, int16_t* w, int n, int err) {
  // Keeps the low 16 bits of err, as the reference's int16_t cast does.
  const __m256i e = _mm256_set1_epi16(int16_t(err));
  const __m256i one = _mm256_set1_epi16(1);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j));
    __m256i a = _mm256_adds_epi16(xv, xv);
    __m256i b = _mm256_mulhi_epi16(a, e);
    // With x = 300 and err = 500, a is 600, b is 300000 >> 16 = 4 and c is (4 + 1) >> 1 = 2. The
    // product's high half never exceeds 16384, so adding one cannot overflow a lane.
    __m256i c = _mm256_srai_epi16(_mm256_add_epi16(b, one), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + j), _mm256_adds_epi16(wv, c));
  }
  if (j < n) {
    __m128i* const wj = reinterpret_cast<__m128i*>(w + j);
    _mm_storeu_si128(wj, train_step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)), _mm_loadu_si128(wj),
                                    _mm256_castsi256_si128(e)));
  }
}

// Lane k of the result is the sum of the eight lanes of s[k].
inline __m256i sum_lanes(const __m256i* s) {
  // The unpacks work within each 128-bit half, so t0 holds partial sums of s[0] and s[1]
  // alternating. After the 64-bit unpacks, each half of u0 has one subtotal for each of s[0] to
  // s[3], and u1 the same for s[4] to s[7]. The final permutes pair low halves with low and high
  // with high, and adding them completes the totals in order.
  const __m256i t0 = _mm256_add_epi32(_mm256_unpacklo_epi32(s[0], s[1]), _mm256_unpackhi_epi32(s[0], s[1]));
  const __m256i t1 = _mm256_add_epi32(_mm256_unpacklo_epi32(s[2], s[3]), _mm256_unpackhi_epi32(s[2], s[3]));
  const __m256i t2 = _mm256_add_epi32(_mm256_unpacklo_epi32(s[4], s[5]), _mm256_unpackhi_epi32(s[4], s[5]));
  const __m256i t3 = _mm256_add_epi32(_mm256_unpacklo_epi32(s[6], s[7]), _mm256_unpackhi_epi32(s[6], s[7]));
  const __m256i u0 = _mm256_add_epi32(_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1));
  const __m256i u1 = _mm256_add_epi32(_mm256_unpacklo_epi64(t2, t3), _mm256_unpackhi_epi64(t2, t3));
  return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20), _mm256_permute2x128_si256(u0, u1, 0x31));
}

// C rows in one pass: each 16 inputs are loaded once for all rows. With Odd,
// n is an odd multiple of 8 and the first 8 inputs are taken on their own.
template <int C, bool Odd>
void dot_rows_fixed(const int16_t* x, const int16_t* const* row_list, int n, int32_t* out) {
  const int16_t* rows[C];
  for (int k = 0; k < C; ++k) rows[k] = row_list[k];
  // Always eight sums, because sum_lanes reads eight vectors; those from C on stay zero and are
  // not copied to out.
  __m256i sum[8];
  for (int k = 0; k < 8; ++k) sum[k] = _mm256_setzero_si256();
  int j = 0;
  if (Odd) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    for (int k = 0; k < C; ++k) {
      const __m128i p = _mm_madd_epi16(xv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k])));
      sum[k] = _mm256_zextsi128_si256(_mm_srai_epi32(p, 8));
    }
    j = 8;
  }
  // Needs n - j to be a multiple of 16, or the last load would run past the row. For n = 24 the
  // first step covers 0 to 7 and this loop runs once, from 8 to 23.
  for (; j < n; j += 16) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    for (int k = 0; k < C; ++k) {
      const __m256i p = _mm256_madd_epi16(xv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + j)));
      sum[k] = _mm256_add_epi32(sum[k], _mm256_srai_epi32(p, 8));
    }
  }
  alignas(32) int32_t all[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(all), sum_lanes(sum));
  for (int k = 0; k < C; ++k) out[k] = all[k];
}

template <int C>
void dot_rows_fixed(const int16_t* x, const int16_t* const* rows, int n, int32_t* out) {
  // Given a multiple of 8, bit 3 is set exactly when the multiple is odd: 24 & 8 is 8, 32 & 8 is
  // 0.
  if (n & 8) return dot_rows_fixed<C, true>(x, rows, n, out);
  dot_rows_fixed<C, false>(x, rows, n, out);
}

template <int C>
void train_rows_fixed(const int16_t* x, int16_t* const* row_list, const int* errs, int n) {
  // Local copies: the weight stores could otherwise alias the pointer list.
  int16_t* rows[C];
  __m256i e[C];
  for (int k = 0; k < C; ++k) {
    rows[k] = row_list[k];
    e[k] = _mm256_set1_epi16(int16_t(errs[k]));
  }
  const __m256i one = _mm256_set1_epi16(1);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    // The doubled inputs don't depend on the row, so one saturating add serves all C rows.
    const __m256i a = _mm256_adds_epi16(xv, xv);
    for (int k = 0; k < C; ++k) {
      __m256i* w = reinterpret_cast<__m256i*>(rows[k] + j);
      __m256i c = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(a, e[k]), one), 1);
      _mm256_storeu_si256(w, _mm256_adds_epi16(_mm256_loadu_si256(w), c));
    }
  }
  if (j < n) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    for (int k = 0; k < C; ++k) {
      __m128i* w = reinterpret_cast<__m128i*>(rows[k] + j);
      _mm_storeu_si128(w, train_step(xv, _mm_loadu_si128(w), _mm256_castsi256_si128(e[k])));
    }
  }
}

void dot_rows_avx2(const int16_t* x, const int16_t* const* rows, int count, int n, int32_t* out) {
  // A count of 0 leaves out untouched.
  with_row_count(count, [&](auto c) { dot_rows_fixed<decltype(c)::value>(x, rows, n, out); });
}

void train_rows_avx2(const int16_t* x, int16_t* const* rows, const int* errs, int count, int n) {
  with_row_count(count, [&](auto c) { train_rows_fixed<decltype(c)::value>(x, rows, errs, n); });
}

}  // namespace

// The entries are positional and must follow the field order of MixerKernels. The 8-input step
// fills just one 128-bit register, so the SSE2 version serves here too.
const MixerKernels kAvx2Kernels = {"avx2",        dot_product_avx2, train_avx2,
                                   dot_rows_avx2, train_rows_avx2,  train_dot8_sse2};

}  // namespace zorvix
