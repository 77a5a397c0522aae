// StateProbMap: its initial entries and its update rule.
#include "model/state_prob_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace zorvix {
namespace {

TEST(StateProbMap, InitialEntries) {
  const struct {
    int s;
    uint16_t e;
  } cases[] = {{0, 32768}, {1, 992}, {2, 64543}, {3, 504}, {4, 32768}, {252, 65511}, {253, 32768}, {255, 32768}};
  for (auto c : cases) EXPECT_EQ(state_prob_initial(c.s), c.e) << c.s;
  uint16_t lo = 65535, hi = 0;
  for (int s = 0; s < 256; ++s) {
    lo = std::min(lo, state_prob_initial(s));
    hi = std::max(hi, state_prob_initial(s));
  }
  EXPECT_EQ(lo, 24);
  EXPECT_EQ(hi, 65511);
}

TEST(StateProbMap, PredictAndUpdate) {
  MemoryTally tally;
  StateProbMap map(tally);
  // Each call first trains the entry of the previous state (state 0 at first).
  EXPECT_EQ(map.predict(1, 0), 62);
  EXPECT_EQ(map.predict(2, 0), 4033);
  EXPECT_EQ(map.predict(0, 0), 32640 >> 4);  // 32768 trained once toward 0
  EXPECT_EQ(state_prob_step(65535, 1), 65535);
  EXPECT_EQ(state_prob_step(128, 0), 128);
  EXPECT_EQ(state_prob_step(129, 0), 128);
}

}  // namespace
}  // namespace zorvix
