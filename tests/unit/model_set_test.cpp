// The per-bit orchestration: block tracking, inputs per branch.
#include "models/model_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/model_harness.h"

namespace zorvix {
namespace {

using test::ModelHarness;

// The tracker reads each block header out of the coded bytes and counts the
// block down from the next byte boundary on. Its counts wrap: a damaged body
// can hold any length (the last two cases were found by fuzzing; the
// sanitizer build turns an overflow into a failure).
TEST(ModelSet, TracksBlockHeadersInTheCodedBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    BlockType type;
    int32_t at_boundary;  // the count at the next byte boundary's first call
    int32_t one_later;    // and a byte later
  } cases[] = {
      {"a plain block", std::string("\x00\x00\x00\x00\x03", 5), BlockType::default_type, 3, 2},
      // The header right after the third payload byte; an exe block counts
      // its 8-byte prefix too.
      {"an exe block after it",
       std::string("\x00\x00\x00\x00\x03"
                   "abc"
                   "\x02\x00\x00\x00\x01",
                   13),
       BlockType::exe, 9, 8},
      {"the lowest count counted down once more", std::string("\x00\x80\x00\x00\x00", 5), BlockType::default_type,
       INT32_MIN, INT32_MAX},
      {"an exe prefix past the highest count", std::string("\x02\x7F\xFF\xFF\xFC", 5), BlockType::exe, INT32_MIN + 4,
       INT32_MIN + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelHarness h(1);
    h.code_bytes(c.bytes);
    h.code_bit(0);
    EXPECT_EQ(h.models.block_type(), c.type);
    EXPECT_EQ(h.models.block_remaining(), c.at_boundary);
    for (int i = 1; i < 8; ++i) h.code_bit(0);
    h.code_bit(0);
    EXPECT_EQ(h.models.block_remaining(), c.one_later);
  }
}

TEST(ModelSet, InputsPerBit) {
  {
    ModelHarness h(3);
    h.code_bit(0);
    // Within the first byte no context is set yet, and the image model is
    // active: the constant, match 3, image 6, run tables 3.
    EXPECT_EQ(h.inputs(), 1 + 3 + 6 + 3);
    for (int i = 1; i < 8; ++i) h.code_bit(0);
    h.code_bytes("hello");
    EXPECT_EQ(h.inputs(), 61);
  }
  {
    ModelHarness h(4);
    h.code_bytes(std::string("\x00\x00\x00\x01\x00hello", 10));
    EXPECT_EQ(h.inputs(), 594);
    h.code_bytes(std::string("\x02\x00\x00\x01\x00", 5));  // never reached by the tracker
    EXPECT_EQ(h.inputs(), 594);
  }
  {
    ModelHarness h(4);
    h.code_bytes(std::string("\x02\x00\x00\x01\x00\x90", 6));  // an executable block
    EXPECT_EQ(h.inputs(), 666);
  }
}

std::string bmp_header(int32_t width, int32_t height) {
  std::string h(54, '\0');
  auto put32 = [&](int at, int32_t v) {
    for (int i = 0; i < 4; ++i) h[size_t(at + i)] = char((uint32_t(v) >> (8 * i)) & 255);
  };
  h[0] = 'B';
  h[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  h[28] = 24;
  return h;
}

TEST(ModelSet, ImageBranchInputs) {
  ModelHarness h(2);
  h.code_bytes(bmp_header(5, 4));
  h.code_bytes("abc");
  EXPECT_EQ(h.inputs(), 58);
  h.code_bytes(std::string(24 * 4, 'x'));  // past the image's end
  EXPECT_EQ(h.inputs(), 61);
}

}  // namespace
}  // namespace zorvix
