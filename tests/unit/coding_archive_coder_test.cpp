// The arithmetic coder with its probability held (no models): the range
// split, store mode, and the body a constant one half produces.
#include <gtest/gtest.h>

#include "coding/archive_coder.h"

namespace zorvix {
namespace {

TEST(ArchiveCoder, FirstSplitAndTheProbabilityFloor) {
  // Coding a 0 moves low to mid + 1; the initial range splits at
  // (r >> 12) * p + ((r & 0xFFF) * p >> 12) with p = pr + 1 below 2048.
  struct Case {
    int32_t pr;
    uint32_t low;
    const char* written;
  } cases[] = {{0, 0x00100000, ""}, {2047, 0x80000000, ""}, {2048, 0x80000000, ""}, {4095, 0xF0000000, "\xFF"}};
  for (const Case& c : cases) {
    MemorySink out;
    {
      ByteWriter writer(out);
      CoderRange range;
      range.encode(0, c.pr, writer);
      EXPECT_EQ(range.low, c.low) << c.pr;  // pr 4095: FF is written and shifted out
    }
    EXPECT_EQ(out.bytes(), c.written) << c.pr;
  }
  MemoryTally tally;
  MemorySink out;
  ArchiveCoder coder(out, 1, tally, false);
  coder.code_bit(1);
  EXPECT_EQ(coder.high(), 0x7FFFFFFFu);
}

TEST(ArchiveCoder, LevelZeroStoresBytesAndFlushesNothing) {
  MemoryTally tally;
  MemorySink out;
  ArchiveCoder coder(out, 0, tally, false);
  coder.compress_byte(0xA5);
  EXPECT_TRUE(coder.flush());
  EXPECT_EQ(out.bytes(), "\xA5");
  EXPECT_EQ(coder.bytes_written(), 1);
}

TEST(ArchiveCoder, HeldAtOneHalfEachByteBecomesItsComplementAndFlushWritesZero) {
  const std::string input = std::string("\x00\x01\x7F\x80\xFF", 5) + "text";
  MemoryTally tally;
  MemorySink body;
  {
    ArchiveCoder coder(body, 3, tally, false);
    for (char c : input) {
      coder.compress_byte(uint8_t(c));
      EXPECT_EQ(coder.low(), 0u);
      EXPECT_EQ(coder.high(), 0xFFFFFFFFu);
    }
    coder.flush();
  }
  std::string expected;
  for (char c : input) expected += char(~c);
  expected += '\0';
  EXPECT_EQ(body.bytes(), expected);

  ByteReader archive(body.bytes().data(), body.bytes().size());
  ArchiveCoder decoder(archive, 3, tally, false);
  std::string decoded;
  for (size_t i = 0; i < input.size(); ++i) decoded += char(decoder.next_byte());
  EXPECT_EQ(decoded, input);
  EXPECT_EQ(decoder.reads_past_end(), ArchiveCoder::kExpectedReadsPastEnd);
  EXPECT_FALSE(decoder.body_cut_short());
}

TEST(ArchiveCoder, CutShortBodyDecodesWithFillAndIsCounted) {
  MemoryTally tally;
  // "AB" coded at one half is BE BD 00; only BE is left.
  ByteReader body("\xBE", 1);
  ArchiveCoder decoder(body, 1, tally, false);
  EXPECT_EQ(decoder.next_byte(), 'A');
  EXPECT_EQ(decoder.next_byte(), 0x00);  // ~0xFF: the missing byte reads as 255
  EXPECT_TRUE(decoder.body_cut_short());
}

TEST(ArchiveCoder, ReadsNoBytePastTheBodyAndLeavesTheRestToTheCaller) {
  // A stored body of two bytes, then what follows it: the coder stops at
  // the body's length, and the reader goes on from there.
  MemoryTally tally;
  ByteReader archive("ab\xFF\xFF\xFFtrailer", 10);
  ArchiveCoder decoder(archive, 0, tally, false, 2);
  EXPECT_EQ(decoder.next_byte(), 'a');
  EXPECT_EQ(decoder.next_byte(), 'b');
  EXPECT_EQ(decoder.next_byte(), -1);
  EXPECT_EQ(archive.get(), 0xFF);
}

}  // namespace
}  // namespace zorvix
