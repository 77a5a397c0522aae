// The bit-history state table: the properties the format states about it.
#include "model/bit_history_table.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace zorvix
