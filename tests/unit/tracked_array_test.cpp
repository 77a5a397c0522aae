// TrackedArray, MemoryTally and TextBuffer: sizes counted, growth and the
// contents kept across it.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/tracked_array.h"
#include "base/text_buffer.h"

namespace zorvix {
namespace {

// A count of 0 leaves both pointers null, and the first real resize must cope with having no old
// block to copy from.
TEST(TrackedArray, EmptyCreateAllocatesNothingAndLaterResizeCopiesNothing) {
  MemoryTally tally;
  TrackedArray<int32_t> a(tally, 0);
  EXPECT_EQ(a.block(), nullptr);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.reserved(), 0);
  EXPECT_EQ(tally.current(), 0);
  a.resize(3);
  EXPECT_EQ(a.count(), 3);
  EXPECT_EQ(tally.current(), 12);
  // The OR is 0 only if all three new elements were zeroed.
  EXPECT_EQ(a[0] | a[1] | a[2], 0);
}

// Shrinking lowers the count alone. Growing back within the block neither allocates nor
// zero-fills, so the old 8 is still in the last element and the tally stays at 8 bytes.
TEST(TrackedArray, ShrinkKeepsTheBlockAndGrowingBackWithinItKeepsTheContents) {
  MemoryTally tally;
  TrackedArray<uint8_t> a(tally, 8);
  for (int i = 0; i < 8; ++i) a[size_t(i)] = uint8_t(i + 1);
  const void* block = a.block();
  a.resize(2);
  EXPECT_EQ(a.count(), 2);
  EXPECT_EQ(a.block(), block);
  a.resize(8);
  EXPECT_EQ(a.block(), block);
  EXPECT_EQ(a[7], 8);
  EXPECT_EQ(tally.current(), 8);
}

TEST(TrackedArray, GrowingKeepsTheFirstElementsZeroFillsTheRestAndCountsTheDifference) {
  MemoryTally tally;
  // The second argument is the alignment, and that many bytes are added to each block.
  TrackedArray<int16_t, 16> a(tally, 100);
  EXPECT_EQ(tally.current(), 216);  // 100 * 2 + 16
  for (int i = 0; i < 100; ++i) a[size_t(i)] = int16_t(i - 50);
  a.resize(300);
  EXPECT_EQ(tally.current(), 616);
  EXPECT_EQ(tally.peak(), 216 + 616);  // both blocks were held for a moment
  EXPECT_EQ(a[0], -50);
  EXPECT_EQ(a[99], 49);
  EXPECT_EQ(a[100], 0);
  EXPECT_EQ(a[299], 0);
}

// The data moves up by 1 to 64 bytes, by a full 64 when the block is already aligned, so 64 spare
// bytes always suffice.
TEST(TrackedArray, AlignedDataStartsStrictlyAboveTheBlockOnTheAlignment) {
  MemoryTally tally;
  for (int n : {1, 63, 64, 1000}) {
    TrackedArray<uint8_t, 64> a(tally, n);
    auto block = reinterpret_cast<uintptr_t>(a.block());
    auto data = reinterpret_cast<uintptr_t>(a.data());
    EXPECT_EQ(data % 64, 0u);
    EXPECT_GT(data, block);
    EXPECT_LE(data + uintptr_t(n), block + uintptr_t(n) + 64);
  }
  // The loop's arrays have been released by now, leaving 1000 + 64 bytes counted.
  TrackedArray<uint8_t, 64> a(tally, 1000);
  EXPECT_EQ(tally.current(), 1064);
}

TEST(MemoryTally, PeakOutlivesTheRelease) {
  MemoryTally tally;
  {
    // The inner scope ends the array's life before the tally is read again: 2^20 elements of 4
    // bytes.
    TrackedArray<uint32_t> big(tally, 1 << 20);
    EXPECT_EQ(tally.current(), 4 << 20);
  }
  EXPECT_EQ(tally.current(), 0);
  EXPECT_EQ(tally.peak(), 4 << 20);
}

TEST(TextBuffer, AppendDoublesTheCapacityAndKeepsTheTerminator) {
  MemoryTally tally;
  TextBuffer t(tally, "");
  // The count includes the terminator, so an empty text has 1.
  EXPECT_EQ(t.count(), 1);
  EXPECT_EQ(t.reserved(), 1);
  EXPECT_EQ(tally.current(), 1);
  t.append("a");
  EXPECT_EQ(t.reserved(), 2);
  t.append("bc");
  EXPECT_EQ(t.count(), 4);
  EXPECT_EQ(t.reserved(), 4);
  EXPECT_STREQ(t.c_str(), "abc");
  EXPECT_EQ(tally.current(), 4);
  // Nine bytes are needed with the terminator: 4 doubles to 8, still too few, then to 16.
  t.append("defgh");
  EXPECT_EQ(t.reserved(), 16);
  EXPECT_STREQ(t.c_str(), "abcdefgh");
}

TEST(TextBuffer, AssignReallocatesOnlyWhenTheTextDoesNotFit) {
  MemoryTally tally;
  TextBuffer t(tally, "0123456789");
  // An unchanged pointer shows the block was reused: the first text took 11 bytes, and the next
  // needs 6.
  const char* before = t.c_str();
  t.assign("short");
  EXPECT_EQ(t.c_str(), before);
  EXPECT_STREQ(t.c_str(), "short");
  EXPECT_EQ(t.count(), 6);
  t.assign("a text longer than what was reserved");
  EXPECT_STREQ(t.c_str(), "a text longer than what was reserved");
}

}  // namespace
}  // namespace zorvix
