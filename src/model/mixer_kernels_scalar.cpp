#include "model/mixer_kernels.h"

namespace zorvix {

namespace {

int32_t dot_product_scalar(const int16_t* x, const int16_t* w, int n) {
  uint32_t sum = 0;
  for (int j = 0; j < n; j += 2) {
    uint32_t pair = uint32_t(int32_t(x[j]) * w[j]) + uint32_t(int32_t(x[j + 1]) * w[j + 1]);
    sum += uint32_t(int32_t(pair) >> 8);
  }
  return int32_t(sum);
}

inline int32_t saturate16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

void train_scalar(const int16_t* x, int16_t* w, int n, int err) {
  int32_t e = int16_t(err);
  for (int j = 0; j < n; ++j) {
    int32_t a = saturate16(2 * int32_t(x[j]));
    int32_t b = (a * e) >> 16;
    int32_t c = (b + 1) >> 1;
    w[j] = int16_t(saturate16(w[j] + c));
  }
}

}  // namespace

const MixerKernels kScalarKernels = {"scalar", dot_product_scalar, train_scalar,
                                     dot_rows_each<dot_product_scalar>, train_rows_each<train_scalar>};

}  // namespace zorvix
