#include "model/mixer_kernels.h"

#include <arm_neon.h>

namespace zorvix {

namespace {

// The pair sums of eight products, shifted: the four 32-bit lanes of
// ((x[j]*w[j] + x[j+1]*w[j+1]) >> 8) for j = 0, 2, 4, 6. The pairwise add
// wraps as the reference's 32-bit sum does.
inline int32x4_t shifted_pairs(int16x8_t x, int16x8_t w) {
  const int32x4_t low = vmull_s16(vget_low_s16(x), vget_low_s16(w));
  const int32x4_t high = vmull_high_s16(x, w);
  return vshrq_n_s32(vpaddq_s32(low, high), 8);
}

// The weight step of eight inputs: (((sat(2x) * e) >> 16) + 1) >> 1, where
// a = sat(2x). The narrowing shifts keep the high halves of the 32-bit
// products; |b| <= 16384, so the rounding shift adds 1 without overflow, as
// the reference does.
inline int16x8_t weight_step(int16x8_t a, int16x8_t e) {
  const int32x4_t low = vmull_s16(vget_low_s16(a), vget_low_s16(e));
  const int32x4_t high = vmull_high_s16(a, e);
  return vrshrq_n_s16(vshrn_high_n_s32(vshrn_n_s32(low, 16), high, 16), 1);
}

int32_t dot_product_neon(const int16_t* x, const int16_t* w, int n) {
  int32x4_t sum = vdupq_n_s32(0);
  for (int j = 0; j < n; j += 8) sum = vaddq_s32(sum, shifted_pairs(vld1q_s16(x + j), vld1q_s16(w + j)));
  return vaddvq_s32(sum);
}

void train_neon(const int16_t* x, int16_t* w, int n, int err) {
  const int16x8_t e = vdupq_n_s16(int16_t(err));
  for (int j = 0; j < n; j += 8) {
    const int16x8_t xv = vld1q_s16(x + j);
    vst1q_s16(w + j, vqaddq_s16(vld1q_s16(w + j), weight_step(vqaddq_s16(xv, xv), e)));
  }
}

// The second layer's step: train on the previous 8 inputs, take the new
// ones, and sum them under the trained weights.
int32_t train_dot8_neon(int16_t* x, int16_t* w, int err, const int16_t* x_new) {
  const int16x8_t xv = vld1q_s16(x);
  const int16x8_t wv = vqaddq_s16(vld1q_s16(w), weight_step(vqaddq_s16(xv, xv), vdupq_n_s16(int16_t(err))));
  vst1q_s16(w, wv);
  const int16x8_t next = vld1q_s16(x_new);
  vst1q_s16(x, next);
  return vaddvq_s32(shifted_pairs(next, wv));
}

// C rows in one pass: each 8 inputs are loaded once for all rows.
template <int C>
void dot_rows_fixed(const int16_t* x, const int16_t* const* rows, int n, int32_t* out) {
  int32x4_t sum[C];
  for (int k = 0; k < C; ++k) sum[k] = vdupq_n_s32(0);
  for (int j = 0; j < n; j += 8) {
    const int16x8_t xv = vld1q_s16(x + j);
    for (int k = 0; k < C; ++k) sum[k] = vaddq_s32(sum[k], shifted_pairs(xv, vld1q_s16(rows[k] + j)));
  }
  for (int k = 0; k < C; ++k) out[k] = vaddvq_s32(sum[k]);
}

template <int C>
void train_rows_fixed(const int16_t* x, int16_t* const* row_list, const int* errs, int n) {
  // Local copies: the weight stores could otherwise alias the pointer list.
  int16_t* rows[C];
  int16x8_t e[C];
  for (int k = 0; k < C; ++k) {
    rows[k] = row_list[k];
    e[k] = vdupq_n_s16(int16_t(errs[k]));
  }
  for (int j = 0; j < n; j += 8) {
    const int16x8_t xv = vld1q_s16(x + j);
    const int16x8_t a = vqaddq_s16(xv, xv);
    for (int k = 0; k < C; ++k) {
      int16_t* w = rows[k] + j;
      vst1q_s16(w, vqaddq_s16(vld1q_s16(w), weight_step(a, e[k])));
    }
  }
}

void dot_rows_neon(const int16_t* x, const int16_t* const* rows, int count, int n, int32_t* out) {
  with_row_count(count, [&](auto c) { dot_rows_fixed<decltype(c)::value>(x, rows, n, out); });
}

void train_rows_neon(const int16_t* x, int16_t* const* rows, const int* errs, int count, int n) {
  with_row_count(count, [&](auto c) { train_rows_fixed<decltype(c)::value>(x, rows, errs, n); });
}

}  // namespace

const MixerKernels kNeonKernels = {"neon",        dot_product_neon, train_neon,
                                   dot_rows_neon, train_rows_neon,  train_dot8_neon};

}  // namespace zorvix
