// Bit-history table, StateProbMap, DirectProbMap and RefineMap.
#include <gtest/gtest.h>

#include "model/bit_history_table.h"
#include "model/direct_prob_map.h"
#include "model/refine_map.h"
#include "model/state_prob_map.h"

namespace zorvix {
namespace {

TEST(BitHistoryTable, StatesStayInRangeAndCountsMove) {
  for (int s = 0; s < 253; ++s) {
    EXPECT_LT(kBitHistoryTable[s].next0, 253) << s;
    EXPECT_LT(kBitHistoryTable[s].next1, 253) << s;
  }
  for (int s = 253; s < 256; ++s) EXPECT_EQ(next_state(uint8_t(s), 0) | next_state(uint8_t(s), 1), 0);
  EXPECT_EQ(next_state(0, 0), 1);
  EXPECT_EQ(next_state(0, 1), 2);
  // A bit against a large majority lowers the majority count.
  EXPECT_EQ(next_state(41, 1), 43);
  EXPECT_EQ(kBitHistoryTable[43].count0, 5);
  EXPECT_EQ(kBitHistoryTable[43].count1, 1);
  // From 204 on, four states back is the same history with one count less.
  for (int s = 204; s < 253; ++s) {
    const auto &a = kBitHistoryTable[s], &b = kBitHistoryTable[s - 4];
    EXPECT_EQ((a.count0 == 0) + 2 * (a.count1 == 0), (b.count0 == 0) + 2 * (b.count1 == 0)) << s;
    EXPECT_EQ(a.count0 + a.count1, b.count0 + b.count1 + 1) << s;
  }
}

TEST(StateProbMap, InitialEntries) {
  const struct { int s; uint16_t e; } cases[] = {{0, 32768}, {1, 992},   {2, 64543}, {3, 504},
                                                 {4, 32768}, {252, 65511}, {253, 32768}, {255, 32768}};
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

TEST(DirectProbMap, UpdatesAndRows) {
  MemoryTally tally;
  NeuralMixer m(tally, 8, 1, 1, 0);
  CodingState st(tally, 256);
  DirectProbMap map(tally, 1024);  // 2 rows of 256
  map.set_row(1);
  map.contribute(m, st);
  EXPECT_EQ(m.input(0), 1);  // a fresh entry reads logit(2048)
  st.last_bit = 1;
  map.contribute(m, st);  // 32768 -> 33024
  EXPECT_EQ(m.input(1), logit(33024 >> 4));
  map.set_row(3);  // wraps to row 1
  st.last_bit = 0;
  map.contribute(m, st);  // 33024 -> 32766
  EXPECT_EQ(m.input(2), logit(32766 >> 4));
  map.set_row(-1);  // also row 1
  map.contribute(m, st);  // 32766 -> 32510
  EXPECT_EQ(m.input(3), logit(32510 >> 4));

  DirectProbMap fresh(tally, 512);
  fresh.contribute(m, st);
  fresh.contribute(m, st);  // 32768 -> 32512 after a 0
  EXPECT_EQ(m.input(5), logit(32512 >> 4));
}

TEST(RefineMap, StartsAsIdentity) {
  MemoryTally tally;
  RefineMap map(tally, 4);
  for (uint32_t cx = 0; cx < 4; ++cx) {
    EXPECT_EQ(map.refine(2048, cx, 0), 2050);
    EXPECT_EQ(map.refine(4095, cx, 0), 4094);
    EXPECT_EQ(map.refine(0, cx, 0), 0);
  }
}

TEST(RefineMap, TrainsOnTheNextCall) {
  MemoryTally tally;
  RefineMap up(tally, 1), down(tally, 1);
  // p = 2048 uses segment 16; p = 2047 (logit 0) then reads point 16 alone,
  // after the call has trained it: 32752 -> 33009 after a 1, 32496 after a 0.
  up.refine(2048, 0, 0);
  EXPECT_EQ(up.refine(2047, 0, 1), 33009 >> 4);
  down.refine(2048, 0, 0);
  EXPECT_EQ(down.refine(2047, 0, 0), 32496 >> 4);
}

TEST(RefineMap, NegativeLogitUsesTwosComplementWeight) {
  MemoryTally tally;
  RefineMap map(tally, 1);
  // logit(2043) = -1: segment 15 with w = 127, between points 24736 and 32752.
  ASSERT_EQ(logit(2043), -1);
  EXPECT_EQ(map.refine(2043, 0, 0), (24736 * 1 + 32752 * 127) >> 11);
}

}  // namespace
}  // namespace zorvix
