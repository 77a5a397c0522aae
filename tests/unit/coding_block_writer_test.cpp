// Block segmentation: where JPEG and x86 code blocks start and end.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "coding/block_writer.h"

namespace zorvix {
namespace {

using Blocks = std::vector<std::pair<int, uint32_t>>;  // type, length

// The blocks the writer makes of data, read off its stream.
Blocks blocks_of(const std::string& data, std::string* stream = nullptr) {
  MemoryTally tally;
  BlockWriter writer(tally, reinterpret_cast<const uint8_t*>(data.data()), int64_t(data.size()), 0);
  std::string s;
  uint8_t chunk[1000];  // smaller than most streams: the writer is read in parts
  for (size_t got; (got = writer.read(chunk, sizeof chunk)) > 0;) s.append(reinterpret_cast<char*>(chunk), got);
  Blocks blocks;
  for (size_t p = 0; p + 5 <= s.size();) {
    int type = uint8_t(s[p]);
    uint32_t len = 0;
    for (int k = 1; k <= 4; ++k) len = len << 8 | uint8_t(s[p + k]);
    blocks.emplace_back(type, len);
    p += 5 + len + (type == 2 ? 8 : 0);
  }
  if (stream) *stream = s;
  return blocks;
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += char(b);
  return s;
}

const std::string kApp0 = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
const std::string kSof0 =
    bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
const std::string kSos = bytes({0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0});
// Scan data with a stuffed FF 00 and a restart marker, then the end of image.
const std::string kScan = bytes({0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78, 0xFF, 0xD9});

std::string jpeg(const std::string& app, const std::string& between, const std::string& sof,
                 const std::string& before_sos) {
  return app + between + sof + before_sos + kSos + kScan;
}

TEST(BlockWriter, PlainDataIsOneDefaultBlock) {
  std::string stream;
  EXPECT_EQ(blocks_of("just some text", &stream), (Blocks{{0, 14}}));
  EXPECT_EQ(stream, std::string("\0\0\0\0\x0Ejust some text", 19));
}

TEST(BlockWriter, JpegRunsFromItsStartOfImageToTheMarkerAfterItsScan) {
  const std::string image = jpeg(kApp0, "", kSof0, "");
  EXPECT_EQ(blocks_of(image + "tail"), (Blocks{{1, uint32_t(image.size())}, {0, 4}}));
  EXPECT_EQ(blocks_of("head" + image), (Blocks{{0, 4}, {1, uint32_t(image.size())}}));
}

TEST(BlockWriter, JpegIsNotRecognisedOutsideItsLimits) {
  std::string progressive = kSof0;
  progressive[1] = char(0xC2);
  std::string no_app = kApp0;
  no_app[3] = char(0xDB);
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"frame header 65536 bytes on", jpeg(kApp0, std::string(65536, '\0'), kSof0, "")},
      {"scan 4096 bytes after the frame", jpeg(kApp0, "", kSof0, std::string(4096, '\0'))},
      {"progressive", jpeg(kApp0, "", progressive, "")},
      {"no APPn marker after FF D8", jpeg(no_app, "", kSof0, "")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blocks_of(c.data), (Blocks{{0, uint32_t(c.data.size())}})) << c.what;
  }
  // Just inside the limits it is found.
  std::string near = jpeg(kApp0, std::string(60000, '\0'), kSof0, std::string(4000, '\0'));
  EXPECT_EQ(blocks_of(near)[0], (std::pair<int, uint32_t>{1, uint32_t(near.size())}));
}

// Calls from different places to one target, `spacing` bytes apart, starting
// at position `at` of a NOP-filled buffer of n bytes.
void put_calls(std::string& code, size_t at, int calls, size_t spacing, uint32_t target) {
  for (int k = 0; k < calls; ++k, at += spacing) {
    uint32_t rel = target - uint32_t(at + 5);
    code[at] = char(0xE8);
    for (int b = 0; b < 4; ++b) code[at + 1 + size_t(b)] = char(rel >> (8 * b));
  }
}

TEST(BlockWriter, FourMatchingCallsInARowStartACodeBlock) {
  const size_t first = 200, spacing = 16;
  for (int calls : {4, 5}) {
    std::string code(first + 6 * spacing + 5000, '\x90');
    put_calls(code, first, calls, spacing, 0x3000);
    Blocks b = blocks_of(code);
    if (calls == 4) {  // the first call only records its target: three matches
      EXPECT_EQ(b, (Blocks{{0, uint32_t(code.size())}}));
      continue;
    }
    // The block starts 5 bytes before the first matching target's top byte,
    // and ends just before the top operand byte of its last match, once 4096
    // more bytes showed no match.
    const uint32_t start = uint32_t(first + 4 - 5);
    const uint32_t end = uint32_t(first + 4 * spacing + 4);
    EXPECT_EQ(b, (Blocks{{0, start}, {2, end - start}, {0, uint32_t(code.size()) - end}}));
  }
}

TEST(BlockWriter, NonMatchingCallResetsTheRunButOtherBytesDoNot) {
  std::string code(8000, '\x90');
  put_calls(code, 200, 4, 16, 0x3000);  // three matches
  put_calls(code, 264, 1, 16, 0x7777);  // a call elsewhere: the run starts over
  put_calls(code, 280, 3, 16, 0x3000);  // three more matches
  EXPECT_EQ(blocks_of(code), (Blocks{{0, 8000}}));
  std::string spaced(8000, '\x90');
  put_calls(spaced, 200, 5, 300, 0x3000);  // NOPs between calls change nothing
  EXPECT_EQ(blocks_of(spaced).size(), 3u);
}

}  // namespace
}  // namespace zorvix
