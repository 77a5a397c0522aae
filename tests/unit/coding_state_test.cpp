// The per-bit state every model reads, and its history of whole bytes.
#include "model/coding_state.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zorvix {
namespace {

TEST(CodingState, AdvanceCompletesAByte) {
  MemoryTally tally;
  CodingState st(tally, 1024);
  for (int bit : {0, 1, 0, 0, 0, 0, 0, 1}) {
    st.last_bit = bit;
    st.advance();
  }
  EXPECT_EQ(st.back(1), 0x41);
  EXPECT_EQ(st.byte_count, 1u);
  EXPECT_EQ(st.last4, 0x41u);
  EXPECT_EQ(st.partial, 1);
  EXPECT_EQ(st.bit_index, 0);
  // Reads wrap within the buffer whatever k is.
  EXPECT_EQ(st.back(1 + 1024), 0x41);
  EXPECT_EQ(st.back(2), 0);
  EXPECT_EQ(st.back(uint32_t(-5)), 0);
}

// A run can pass 2 GiB: the count wraps instead of overflowing, and the
// history stays in step with it.
TEST(CodingState, ByteCountWrapsPastTwoAndFourGiB) {
  MemoryTally tally;
  CodingState st(tally, 1024);
  for (uint32_t start : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
    st.byte_count = start;
    for (int bit : {0, 1, 0, 0, 0, 0, 1, 0}) {
      st.last_bit = bit;
      st.advance();
    }
    EXPECT_EQ(st.byte_count, start + 1);
    EXPECT_EQ(st.back(1), 0x42);
    EXPECT_EQ(st.at(start), 0x42);
  }
}

}  // namespace
}  // namespace zorvix
