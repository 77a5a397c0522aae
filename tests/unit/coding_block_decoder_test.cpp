// The block decoder reading a block stream back, and what stops it.
#include "coding/block_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/coding_test_streams.h"

namespace zorvix {
namespace {

// Decodes a block stream until the decoder gives -1.
std::string decode_stream(const std::string& bytes, bool& damaged) {
  test::StreamOf stream(bytes);
  BlockDecoder decoder;
  std::string out;
  for (int c; (c = decoder.decode_block_byte(stream.channel)) >= 0;) out += char(c);
  damaged = decoder.damaged();
  return out;
}

TEST(BlockDecoder, SkipsEmptyBlocksAndStopsOnlyAtWhatCannotBeRead) {
  const char stream[] =
      "\0\0\0\0\x02"
      "hi"
      "\x02\0\0\0\x05"
      "\0\0\0\x05\0\0\0\0"
      "\xE8\x04\0\0\0";
  const std::string typed(stream, sizeof stream - 1);
  const std::string decoded("hi\xE8\xFF\xFF\xFF\xFF", 7);
  const struct {
    const char* what;
    std::string tail;
    std::string more;  // decoded after the typed blocks
    bool damaged;
  } cases[] = {
      {"the stream's end", "", "", false},
      // Length 0 stands for no bytes: the next header follows.
      {"empty blocks",
       std::string("\0\0\0\0\0"
                   "\x01\0\0\0\0"
                   "\0\0\0\0\x01"
                   "z",
                   16),
       "z", false},
      // A payload of n = 0 reads the next prefix at once.
      {"a code payload of no bytes",
       std::string("\x02\0\0\0\x01"
                   "\0\0\0\0\0\0\0\0"
                   "\0\0\0\x01\0\0\0\0"
                   "z",
                   22),
       "z", false},
      {"a code payload of a negative count",
       std::string("\x02\0\0\0\x01"
                   "\x80\0\0\0\0\0\0\0"
                   "z",
                   14),
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool damaged = false;
    EXPECT_EQ(decode_stream(typed + c.tail, damaged), decoded + c.more);
    EXPECT_EQ(damaged, c.damaged);
  }
}

}  // namespace
}  // namespace zorvix
