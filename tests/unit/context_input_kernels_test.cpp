// Every context-input kernel the CPU has against the loop over contexts:
// integer math, so equal to the bit, on every bit position, partial byte,
// context count (chunk tails included) and the extremes of each source.
#include "model/context_input_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "model/mixer_kernels.h"

namespace zorvix {
namespace {

TEST(ContextInputKernels, MatchTheReferenceOnEveryBit) {
  std::mt19937 rng(20);
  int checked = 0;
  for (const MixerKernels* k : available_mixer_kernels()) {
    if (!k->context_inputs) continue;
    for (int round = 0; round < 400; ++round) {
      const int n = round % 41 + (round % 5 == 0 ? 80 : 0);
      const int j = (round / 3) % 8;
      const int p = (1 << j) | int(rng() & ((1u << j) - 1));
      InputSources src{};
      for (int i = 0; i < n; ++i) {
        // Extremes often: stretches -512 and 511, q 0 and 255, empty and
        // largest runs, and run bytes that agree with p.
        const uint32_t r = rng();
        const int stretch = r % 5 == 0 ? (r % 2 ? 511 : -512) : int(rng() % 1024) - 512;
        const int q = r % 7 == 0 ? int(r % 2) * 255 : int(rng() % 256);
        const int byte = r % 3 == 0 ? ((p << (8 - j)) | int(rng() % (1u << (8 - j)))) & 255 : int(rng() % 256);
        const int size = r % 11 == 0 ? int(r % 2) * 2040 : int(rng() % 2041);
        src.stretch_q[i] = int32_t(uint32_t(q) << 16 | uint16_t(stretch));
        src.flags_run[i] = int(rng() % 4) | byte << 8 | size << 16;
      }
      // The inputs go to three places with gaps between, whose sentinels
      // no kernel may write.
      std::vector<int16_t> want(6 * n + 48, 12345), got(want);
      const int a = n / 3, b = n / 2;
      auto segments_in = [&](std::vector<int16_t>& v) {
        return std::vector<InputSegment>{{v.data(), 0, a}, {v.data() + 6 * a + 7, a, b - a},
                                         {v.data() + 6 * b + 19, b, n - b}};
      };
      std::vector<int16_t> made(6 * kMaxBatchContexts);
      const std::vector<InputSegment> want_at = segments_in(want), got_at = segments_in(got);
      context_inputs_reference(src, n, j, p, want_at.data(), 3, made.data());
      k->context_inputs(src, n, j, p, got_at.data(), 3, made.data());
      ASSERT_EQ(got, want) << k->name << " n=" << n << " j=" << j << " p=" << p;
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no vector form of the context inputs on this CPU";
}

}  // namespace
}  // namespace zorvix
