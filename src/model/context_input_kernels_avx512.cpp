// The context inputs 16 contexts at a time (AVX-512 F and BW): the six
// inputs of 16 contexts are interleaved into three stores. (Gathers of the
// tables, tried first, cost more than the set's loop reading them.)
#include <immintrin.h>

// GCC 12 takes the undefined upper lanes that its own narrowing and insert
// intrinsics start from for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <array>

#include "model/context_inputs.h"
#include "model/context_input_kernels.h"

namespace zorvix {

namespace {

constexpr int kLanes = 16;

// The three output vectors of a chunk, each 32 inputs of the 96 that 16
// contexts push: input k of context i is word 6i + k. The inputs arrive as
// three vectors, [run | st], [2q - 255 | (z - o) st] and [last two]: lanes
// 0-15 for input 2m, 16-31 for input 2m + 1 of vector m.
struct Interleave {
  std::array<std::array<uint16_t, 32>, 3> from_two;  // word of vectors 0 and 1 (bit 5: vector 1)
  std::array<std::array<uint16_t, 32>, 3> from_third;
  std::array<uint32_t, 3> third;  // the lanes taken from vector 2
};

constexpr Interleave build_interleave() {
  Interleave x{};
  for (int t = 0; t < 3; ++t) {
    for (int lane = 0; lane < 32; ++lane) {
      const int g = 32 * t + lane, i = g / 6, k = g % 6;
      const int word = (k & 1) * 16 + i;
      if (k < 4) {
        x.from_two[size_t(t)][size_t(lane)] = uint16_t((k >> 1) * 32 + word);
      } else {
        x.from_third[size_t(t)][size_t(lane)] = uint16_t(word);
        x.third[size_t(t)] |= 1u << lane;
      }
    }
  }
  return x;
}

alignas(64) constexpr Interleave kInterleave = build_interleave();

inline __m512i join(__m512i a, __m512i b) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(a)), _mm512_cvtepi32_epi16(b), 1);
}

void context_inputs_avx512(const InputSources& src, int n, int j, int p, const InputSegment* segments,
                           int segment_count, int16_t* made) {
  int16_t* out = made;
  const __m128i run_bit = _mm_cvtsi32_si128(7 - j), agree_shift = _mm_cvtsi32_si128(8 - j);
  const __m512i c255 = _mm512_set1_epi32(255), one = _mm512_set1_epi32(1);
  for (int ch = 0; ch < n; ch += kLanes, out += 6 * kLanes) {
    const int count = n - ch < kLanes ? n - ch : kLanes;
    const __mmask16 m = __mmask16((1u << count) - 1);
    const __m512i sq = _mm512_maskz_load_epi32(m, src.stretch_q + ch);
    const __m512i fr = _mm512_maskz_load_epi32(m, src.flags_run + ch);
    const __m512i st = _mm512_srai_epi32(_mm512_slli_epi32(sq, 16), 16);
    const __m512i q = _mm512_srli_epi32(sq, 16);
    const __m512i z = _mm512_and_si512(fr, one), o = _mm512_and_si512(_mm512_srli_epi32(fr, 1), one);
    const __m512i in2 = _mm512_sub_epi32(_mm512_add_epi32(q, q), c255);
    const __m512i in3 = _mm512_mullo_epi32(_mm512_sub_epi32(z, o), st);
    const __m512i both = _mm512_mullo_epi32(_mm512_add_epi32(z, o), q);
    const __m512i in4 = _mm512_sub_epi32(both, _mm512_mullo_epi32(o, c255));
    const __m512i in5 = _mm512_sub_epi32(both, _mm512_mullo_epi32(z, c255));

    // The run input, signed by the run byte's bit j, where the byte agrees
    // with the bits coded so far.
    const __m512i v = _mm512_and_si512(_mm512_srli_epi32(fr, 8), c255);
    const __m512i size = _mm512_srli_epi32(fr, 16);
    const __mmask16 up = _mm512_test_epi32_mask(_mm512_srl_epi32(v, run_bit), one);
    const __m512i signed_size = _mm512_mask_mov_epi32(_mm512_sub_epi32(_mm512_setzero_si512(), size), up, size);
    const __mmask16 agree = _mm512_cmpeq_epi32_mask(
        _mm512_srl_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(256)), agree_shift), _mm512_set1_epi32(p));
    const __m512i run_in = _mm512_maskz_mov_epi32(agree, signed_size);

    const __m512i w0 = join(run_in, st), w1 = join(in2, in3), w2 = join(in4, in5);
    for (int k = 0, words = 6 * count; k < 3 && words > 0; ++k, words -= 32) {
      const __m512i two = _mm512_load_si512(kInterleave.from_two[size_t(k)].data());
      const __m512i third = _mm512_load_si512(kInterleave.from_third[size_t(k)].data());
      __m512i x = _mm512_permutex2var_epi16(w0, two, w1);
      x = _mm512_mask_permutexvar_epi16(x, kInterleave.third[size_t(k)], third, w2);
      _mm512_storeu_si512(out + 32 * k, x);
    }
  }
  for (int k = 0; k < segment_count; ++k) {
    const InputSegment& g = segments[k];
    const int16_t* from = made + 6 * g.first;
    for (int w = 0, words = 6 * g.n; words > 0; w += 32, words -= 32) {
      const __mmask32 lanes = words >= 32 ? ~__mmask32(0) : __mmask32((1u << words) - 1);
      _mm512_mask_storeu_epi16(g.out + w, lanes, _mm512_loadu_si512(from + w));
    }
  }
}

}  // namespace

// Declared in mixer_kernels.h, which this source does not include (its inline
// functions would be compiled here for AVX-512).
extern const ContextInputsKernel kContextInputsAvx512;
const ContextInputsKernel kContextInputsAvx512 = context_inputs_avx512;

}  // namespace zorvix
