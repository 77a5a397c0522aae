// The x86 branch-target transform: stored forms of the worked examples, and
// exact reversal through the coder's byte reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "coding/x86_transform.h"
#include "support/test_support.h"
#include "unit/coding_test_streams.h"

namespace zorvix {
namespace {

using test::StreamOf;

// Most significant byte first, so be32(7) is 00 00 00 07. Building from a list of chars keeps zero
// bytes that a C string would end at.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The payload of a code block: its prefix, then its chunks rewritten.
std::string encode(const std::string& block, int32_t start) {
  // The 8-byte prefix holds the length, then the start. The chunks after it are rewritten in
  // place, so the payload is always 8 bytes longer than the block.
  std::string payload = be32(uint32_t(block.size())) + be32(uint32_t(start)) + block;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(payload.data()) + 8;
  for (size_t off = 0; off < block.size(); off += size_t(kX86ChunkBytes)) {
    const size_t len = std::min(block.size() - off, size_t(kX86ChunkBytes));
    encode_exe_chunk(bytes + off, int32_t(len), int32_t(off), start);
  }
  return payload;
}

// Reads the payloads back, as the proof does.
std::string decode(const std::string& payloads, size_t n) {
  StreamOf stream(payloads);
  ExeDecoder decoder;
  std::string out;
  // The caller gives the exact count, since a -1 from the decoder would be appended here as an FF
  // byte.
  for (size_t i = 0; i < n; ++i) out += char(decoder.decode(stream.channel));
  return out;
}

TEST(X86Transform, WorkedExamples) {
  using namespace std::string_literals;
  // A stored operand is the call's operand plus the position after the call, low byte first: 0x10
  // + 0x1000 + 5 = 0x1015 gives 15 10 00 00.
  struct Case {
    const char* what;
    std::string block;
    int32_t start;
    // The overlapping case fixes the order, last candidate first: the second E8 stores 0 + 6, then
    // the first reads E8 06 00 00 and stores 0x6E8 + 5 = 0x6ED.
    std::string stored;
  } cases[] = {
      {"forward call", "\xE8\x10\x00\x00\x00"s, 0x1000, "\xE8\x15\x10\x00\x00"s},
      {"backward call", "\xE8\xFF\xFF\xFF\xFF"s, 0, "\xE8\x04\x00\x00\x00"s},
      {"target wraps at 25 bits", "\xE8\x00\x01\x00\x00"s, 0xFFFFF0, "\xE8\xF5\x00\x00\xFF"s},
      {"overlapping candidates", "\xE8\xE8\x00\x00\x00\x00\x00"s, 0, "\xE8\xED\x06\x00\x00\x00\x00"s},
      {"top byte neither 00 nor FF", "\xE9\x10\x00\x00\x12"s, 0, "\xE9\x10\x00\x00\x12"s},
      {"shorter than five bytes", "\xE8\x00\x00\x00"s, 0, "\xE8\x00\x00\x00"s},
  };
  std::string all_payloads, all_blocks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string payload = encode(c.block, c.start);
    EXPECT_EQ(payload, be32(uint32_t(c.block.size())) + be32(uint32_t(c.start)) + c.stored);
    EXPECT_EQ(decode(payload, c.block.size()), c.block);
    all_payloads += payload;
    all_blocks += c.block;
  }
  // The decoder's window runs on from block to block.
  EXPECT_EQ(decode(all_payloads, all_blocks.size()), all_blocks);
}

TEST(X86Transform, PrefixOfNoBytesReadsTheNextOneAtOnce) {
  // Two prefixes with a count of 0, one with a start of 7, come before the one that counts "ab".
  StreamOf stream(be32(0) + be32(7) + be32(0) + be32(0) + be32(2) + be32(0) + "ab");
  ExeDecoder decoder;
  EXPECT_EQ(decoder.decode(stream.channel), 'a');
  EXPECT_EQ(decoder.decode(stream.channel), 'b');
  EXPECT_TRUE(decoder.at_block_end());
  EXPECT_FALSE(decoder.damaged());
}

TEST(X86Transform, NegativeCountMarksTheStreamDamagedForGood) {
  StreamOf stream(be32(0xFFFFFFFF) + be32(0) + "\xE8\x01\x02\x03\x04");
  ExeDecoder decoder;
  // Asking again must not resume at the call bytes that follow the prefix.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(decoder.decode(stream.channel), -1);
  EXPECT_TRUE(decoder.damaged());
}

TEST(X86Transform, CallInTheLastFourBytesOfAChunkIsLeftAlone) {
  std::string block(65536 + 16, '\x90');
  block.replace(65533, 5, "\xE8\x01\x00\x00\x00", 5);  // operand crosses into the next chunk
  block.replace(65540, 5, "\xE8\x01\x00\x00\x00", 5);  // wholly in the second chunk
  std::string payload = encode(block, 0);
  EXPECT_EQ(payload.substr(8 + 65533, 5), block.substr(65533, 5));
  // operand 1 + position of the next byte 65545 = 0x1000A
  EXPECT_EQ(payload.substr(8 + 65540, 5), std::string("\xE8\x0A\x00\x01\x00", 5));
  // The decoder must leave the crossing call alone too: its top byte is 00, so it looks like a
  // rewritten one.
  EXPECT_EQ(decode(payload, block.size()), block);
}

TEST(X86Transform, RandomBlocksRoundTrip) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::string block = test::random_bytes(70000, seed);
    // Plants calls that qualify, with top byte 00 for odd seeds and FF for even ones; random bytes
    // alone would seldom have either.
    for (size_t i = 0; i + 5 < block.size(); i += 97) block[i] = char(0xE8), block[i + 4] = char(seed & 1 ? 0 : 0xFF);
    EXPECT_EQ(decode(encode(block, int32_t(seed * 12345)), block.size()), block);
  }
}

}  // namespace
}  // namespace zorvix
