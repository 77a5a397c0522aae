// The arithmetic coder with its probability held (no models): the range
// split, store mode, and the body a constant one half produces.
#include <gtest/gtest.h>

#include "coding/archive_coder.h"
#include "unit/coding_test_streams.h"

namespace zorvix {
namespace {

using test::stream_contents;
using test::stream_with;

TEST(ArchiveCoder, FirstSplitAndTheProbabilityFloor) {
  // Coding a 0 moves low to mid + 1; the initial range splits at
  // (r >> 12) * p + ((r & 0xFFF) * p >> 12) with p = pr + 1 below 2048.
  struct Case {
    int32_t pr;
    uint32_t low;
  } cases[] = {{0, 0x00100000}, {2047, 0x80000000}, {2048, 0x80000000}, {4095, 0xF0000000}};
  for (const Case& c : cases) {
    MemoryTally tally;
    std::FILE* out = test::temp_file();
    ArchiveCoder coder(CoderMode::compress, out, 1, tally, /*modelling=*/false);
    coder.predictor().pr = c.pr;
    coder.code_bit(0);
    EXPECT_EQ(coder.low(), c.low) << c.pr;  // pr 4095: FF is written and shifted out
    std::fclose(out);
  }
  MemoryTally tally;
  std::FILE* out = test::temp_file();
  ArchiveCoder coder(CoderMode::compress, out, 1, tally, false);
  coder.code_bit(1);
  EXPECT_EQ(coder.high(), 0x7FFFFFFFu);
  std::fclose(out);
}

TEST(ArchiveCoder, LevelZeroStoresBytesAndFlushesNothing) {
  MemoryTally tally;
  std::FILE* out = test::temp_file();
  ArchiveCoder coder(CoderMode::compress, out, 0, tally, false);
  coder.compress_byte(0xA5);
  coder.flush();
  EXPECT_EQ(stream_contents(out), "\xA5");
  std::fclose(out);
}

TEST(ArchiveCoder, HeldAtOneHalfEachByteBecomesItsComplementAndFlushWritesZero) {
  const std::string input = std::string("\x00\x01\x7F\x80\xFF", 5) + "text";
  MemoryTally tally;
  std::FILE* body = test::temp_file();
  {
    ArchiveCoder coder(CoderMode::compress, body, 3, tally, false);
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
  EXPECT_EQ(stream_contents(body), expected);

  std::rewind(body);
  ArchiveCoder decoder(CoderMode::decompress, body, 3, tally, false);
  std::string decoded;
  for (size_t i = 0; i < input.size(); ++i) decoded += char(decoder.decompress_byte());
  EXPECT_EQ(decoded, input);
  EXPECT_EQ(decoder.reads_past_end(), ArchiveCoder::kExpectedReadsPastEnd);
  EXPECT_FALSE(decoder.body_cut_short());
  std::fclose(body);
}

TEST(ArchiveCoder, CutShortBodyDecodesWithFillAndIsCounted) {
  MemoryTally tally;
  // "AB" coded at one half is BE BD 00; only BE is left.
  std::FILE* body = stream_with("\xBE");
  ArchiveCoder decoder(CoderMode::decompress, body, 1, tally, false);
  EXPECT_EQ(decoder.decompress_byte(), 'A');
  EXPECT_EQ(decoder.decompress_byte(), 0x00);  // ~0xFF: the missing byte reads as 255
  EXPECT_TRUE(decoder.body_cut_short());
  std::fclose(body);
}

TEST(ArchiveCoder, InCompressModeDecompressByteReadsTheTemporaryInput) {
  MemoryTally tally;
  std::FILE* out = test::temp_file();
  std::FILE* temp = stream_with("\x07");
  ArchiveCoder coder(CoderMode::compress, out, 5, tally, false);
  coder.set_temp_input(temp);
  EXPECT_EQ(coder.decompress_byte(), 7);
  EXPECT_EQ(coder.decompress_byte(), -1);
  EXPECT_EQ(stream_contents(out), "");
  std::fclose(temp);
  std::fclose(out);
}

}  // namespace
}  // namespace zorvix
