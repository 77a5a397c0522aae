// The shared random generator: its draws decide which high states the
// context sets discount, so its sequence is part of the format.
#include "model/lagged_random.h"

#include <gtest/gtest.h>

namespace zorvix {
namespace {

TEST(LaggedRandom, FirstDraws) {
  MemoryTally tally;
  LaggedRandom r(tally);
  EXPECT_EQ(r.next(), 2423102128u);
  EXPECT_EQ(r.next(), 4176306563u);
  EXPECT_EQ(r.next(), 2472776840u);
  EXPECT_EQ(tally.current(), 256);
}

}  // namespace
}  // namespace zorvix
