// The two inner loops of the NeuralMixer, as a scalar reference and SIMD
// variants that give bit-identical results. One set is chosen at start-up by
// CPU detection; ZORVIX_KERNELS=scalar|sse2|avx2|neon forces a set.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

namespace zorvix {

// Sum over pairs j = 0, 2, ... of ((x[j]*w[j] + x[j+1]*w[j+1]) >> 8), each pair
// formed in 32-bit arithmetic and shifted on its own. n is a multiple of 8.
using DotProductKernel = int32_t (*)(const int16_t* x, const int16_t* w, int n);
// w[j] += (((sat(2*x[j]) * err) >> 16) + 1) >> 1, saturated to 16 bits.
using TrainKernel = void (*)(const int16_t* x, int16_t* w, int n, int err);

// The same over several weight rows at once (count <= kMaxRows), sharing the
// loads of x: out[k] = dot_product(x, rows[k], n), and train of rows[k] with
// errs[k]. REQUIRES for train_rows: the rows are all different.
constexpr int kMaxRows = 8;
using DotRowsKernel = void (*)(const int16_t* x, const int16_t* const* rows, int count, int n, int32_t* out);
using TrainRowsKernel = void (*)(const int16_t* x, int16_t* const* rows, const int* errs, int count, int n);

// A second layer's bit, on exactly 8 inputs: trains w with err on the
// previous inputs x, stores the new inputs x_new in x and returns
// dot_product(x, w, 8).
using TrainDot8Kernel = int32_t (*)(int16_t* x, int16_t* w, int err, const int16_t* x_new);
inline int32_t train_dot8_reference(int16_t* x, int16_t* w, int err, const int16_t* x_new);

// A set that lacks an entry uses the scalar reference for it.
struct MixerKernels {
  const char* name;
  DotProductKernel dot_product;
  TrainKernel train;
  DotRowsKernel dot_rows;
  TrainRowsKernel train_rows;
  TrainDot8Kernel train_dot8 = train_dot8_reference;
};

// Runs f(std::integral_constant<int, C>{}) with C = count (1..kMaxRows; 0
// does nothing): the several-row kernels are written for a fixed count, so
// that each row's sums and errors stay in registers.
template <typename F>
inline void with_row_count(int count, F&& f) {
  switch (count) {
    case 0:
      return;
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    case 4:
      return f(std::integral_constant<int, 4>{});
    case 5:
      return f(std::integral_constant<int, 5>{});
    case 6:
      return f(std::integral_constant<int, 6>{});
    case 7:
      return f(std::integral_constant<int, 7>{});
    default:
      return f(std::integral_constant<int, kMaxRows>{});
  }
}

// Row-by-row forms built on the single kernels.
template <DotProductKernel Dot>
void dot_rows_each(const int16_t* x, const int16_t* const* rows, int count, int n, int32_t* out) {
  for (int k = 0; k < count; ++k) out[k] = Dot(x, rows[k], n);
}
template <TrainKernel Train>
void train_rows_each(const int16_t* x, int16_t* const* rows, const int* errs, int count, int n) {
  for (int k = 0; k < count; ++k) Train(x, rows[k], n, errs[k]);
}

// The scalar reference, which defines both kernels; the SIMD sets must match
// it bit for bit.
inline int32_t dot_product_reference(const int16_t* x, const int16_t* w, int n) {
  uint32_t sum = 0;
  for (int j = 0; j < n; j += 2) {
    uint32_t pair = uint32_t(int32_t(x[j]) * w[j]) + uint32_t(int32_t(x[j + 1]) * w[j + 1]);
    sum += uint32_t(int32_t(pair) >> 8);
  }
  return int32_t(sum);
}

inline int32_t saturate16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

inline void train_reference(const int16_t* x, int16_t* w, int n, int err) {
  const int32_t e = int16_t(err);
  for (int j = 0; j < n; ++j) {
    const int32_t a = saturate16(2 * int32_t(x[j]));
    const int32_t b = (a * e) >> 16;
    const int32_t c = (b + 1) >> 1;
    w[j] = int16_t(saturate16(w[j] + c));
  }
}

inline int32_t train_dot8_reference(int16_t* x, int16_t* w, int err, const int16_t* x_new) {
  train_reference(x, w, 8, err);
  for (int j = 0; j < 8; ++j) x[j] = x_new[j];
  return dot_product_reference(x, w, 8);
}

extern const MixerKernels kScalarKernels;
#if defined(ZORVIX_CPU_X86)
extern const MixerKernels kSse2Kernels;
extern const MixerKernels kAvx2Kernels;
// The 8-input step in SSE2, shared by the SSE2 and AVX2 sets.
int32_t train_dot8_sse2(int16_t* x, int16_t* w, int err, const int16_t* x_new);
#elif defined(ZORVIX_CPU_AARCH64)
// Advanced SIMD is part of every 64-bit Arm CPU.
extern const MixerKernels kNeonKernels;
#endif

// Every kernel set this CPU can run, the scalar reference first.
std::vector<const MixerKernels*> available_mixer_kernels();

// The set chosen once for this process: the last of available_mixer_kernels,
// or the one ZORVIX_KERNELS names (a name not among them is a fatal error
// that lists them).
const MixerKernels& active_mixer_kernels();

}  // namespace zorvix
