// The context inputs 8 contexts at a time (AVX2): the six inputs of 8
// contexts, paired into 32-bit lanes, are interleaved into three stores.
#include <immintrin.h>

#include <array>

#include "model/context_input_kernels.h"
#include "model/context_inputs.h"

namespace zorvix {

namespace {

constexpr int kLanes = 8;

// The three output vectors of a chunk, each 8 of the 24 input pairs that 8
// contexts push: pair k of context i is lane 3i + k. Lane L of vector t
// takes lane (8t + L) / 3 of pair vector (8t + L) % 3.
struct Interleave {
  std::array<std::array<int32_t, 8>, 3> lane;
  std::array<std::array<int32_t, 8>, 3> second;  // -1 where pair 1 is taken
  std::array<std::array<int32_t, 8>, 3> third;   // -1 where pair 2 is taken
  std::array<std::array<int32_t, 8>, 9> first;   // -1 in the first c lanes, for c = 0..8
};

constexpr Interleave build_interleave() {
  Interleave x{};
  for (int t = 0; t < 3; ++t) {
    for (int l = 0; l < 8; ++l) {
      const int g = 8 * t + l;
      x.lane[size_t(t)][size_t(l)] = g / 3;
      x.second[size_t(t)][size_t(l)] = g % 3 == 1 ? -1 : 0;
      x.third[size_t(t)][size_t(l)] = g % 3 == 2 ? -1 : 0;
    }
  }
  for (int c = 0; c <= 8; ++c) {
    for (int l = 0; l < 8; ++l) x.first[size_t(c)][size_t(l)] = l < c ? -1 : 0;
  }
  return x;
}

alignas(32) constexpr Interleave kInterleave = build_interleave();

inline __m256i load(const std::array<int32_t, 8>& a) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(a.data())); }

// Two inputs in one 32-bit lane: a in the low half, b in the high.
inline __m256i pair(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(b, 16));
}

void context_inputs_avx2(const InputSources& src, int n, int j, int p, const InputSegment* segments, int segment_count,
                         int16_t* made) {
  int16_t* out = made;
  const __m128i run_bit = _mm_cvtsi32_si128(7 - j), agree_shift = _mm_cvtsi32_si128(8 - j);
  const __m256i c255 = _mm256_set1_epi32(255), one = _mm256_set1_epi32(1);
  for (int ch = 0; ch < n; ch += kLanes, out += 6 * kLanes) {
    const int count = n - ch < kLanes ? n - ch : kLanes;
    const __m256i sq = _mm256_load_si256(reinterpret_cast<const __m256i*>(src.stretch_q + ch));
    const __m256i fr = _mm256_load_si256(reinterpret_cast<const __m256i*>(src.flags_run + ch));
    const __m256i st = _mm256_srai_epi32(_mm256_slli_epi32(sq, 16), 16);
    const __m256i q = _mm256_srli_epi32(sq, 16);
    const __m256i z = _mm256_and_si256(fr, one), o = _mm256_and_si256(_mm256_srli_epi32(fr, 1), one);
    const __m256i in2 = _mm256_sub_epi32(_mm256_add_epi32(q, q), c255);
    const __m256i in3 = _mm256_mullo_epi32(_mm256_sub_epi32(z, o), st);
    const __m256i both = _mm256_mullo_epi32(_mm256_add_epi32(z, o), q);
    const __m256i in4 = _mm256_sub_epi32(both, _mm256_mullo_epi32(o, c255));
    const __m256i in5 = _mm256_sub_epi32(both, _mm256_mullo_epi32(z, c255));

    // The run input, signed by the run byte's bit j, where the byte agrees
    // with the bits coded so far.
    const __m256i v = _mm256_and_si256(_mm256_srli_epi32(fr, 8), c255);
    const __m256i size = _mm256_srli_epi32(fr, 16);
    const __m256i negate = _mm256_sub_epi32(_mm256_and_si256(_mm256_srl_epi32(v, run_bit), one), one);
    const __m256i signed_size = _mm256_sub_epi32(_mm256_xor_si256(size, negate), negate);
    const __m256i agree = _mm256_cmpeq_epi32(_mm256_srl_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(256)), agree_shift),
                                             _mm256_set1_epi32(p));
    const __m256i run_in = _mm256_and_si256(agree, signed_size);

    const __m256i pairs[3] = {pair(run_in, st), pair(in2, in3), pair(in4, in5)};
    for (int k = 0, lanes = 3 * count; k < 3 && lanes > 0; ++k, lanes -= 8) {
      const __m256i lane = load(kInterleave.lane[size_t(k)]);
      __m256i x = _mm256_permutevar8x32_epi32(pairs[0], lane);
      x = _mm256_blendv_epi8(x, _mm256_permutevar8x32_epi32(pairs[1], lane), load(kInterleave.second[size_t(k)]));
      x = _mm256_blendv_epi8(x, _mm256_permutevar8x32_epi32(pairs[2], lane), load(kInterleave.third[size_t(k)]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + k, x);
    }
  }
  // Each segment is 3n 32-bit lanes.
  for (int k = 0; k < segment_count; ++k) {
    const InputSegment& g = segments[k];
    const __m256i* from = reinterpret_cast<const __m256i*>(made + 6 * g.first);
    int32_t* to = reinterpret_cast<int32_t*>(g.out);
    int lanes = 3 * g.n;
    for (; lanes >= 8; lanes -= 8, to += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(from++));
    if (lanes > 0) _mm256_maskstore_epi32(to, load(kInterleave.first[size_t(lanes)]), _mm256_loadu_si256(from));
  }
}

}  // namespace

// Declared in mixer_kernels.h, which this source does not include (its inline
// functions would be compiled here for AVX2).
extern const ContextInputsKernel kContextInputsAvx2;
const ContextInputsKernel kContextInputsAvx2 = context_inputs_avx2;

}  // namespace zorvix
