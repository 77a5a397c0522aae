// Every mixer kernel set this CPU has must code exactly the same bits: the
// probability sequence fixes the archive bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/bit_predictor.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

// A hash of every probability the predictor gives while coding data.
uint64_t probability_trace(const std::string& data, int level, const MixerKernels& kernels) {
  MemoryTally tally;
  BitPredictor p(tally, level, kernels);
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) {
    for (int i = 7; i >= 0; --i) {
      h = (h ^ uint64_t(p.pr)) * 1099511628211ull;
      p.state().last_bit = (c >> i) & 1;
      p.update();
    }
  }
  return h;
}

TEST(KernelEquivalence, AllKernelSetsCodeIdentically) {
  std::string data = "zorvix " + test::random_bytes(3000, 7);
  for (int i = 0; i < 200; ++i) data += "the quick brown fox " + std::to_string(i * i);
  for (int level : {1, 4}) {
    uint64_t reference = probability_trace(data, level, kScalarKernels);
    for (const MixerKernels* k : available_mixer_kernels()) {
      EXPECT_EQ(probability_trace(data, level, *k), reference) << k->name << " level " << level;
    }
  }
}

}  // namespace
}  // namespace zorvix
