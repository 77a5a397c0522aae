// RefineMap: the identity at first, trained on the next call.
#include "model/refine_map.h"

#include <gtest/gtest.h>

namespace zorvix {
namespace {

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
