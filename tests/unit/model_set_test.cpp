// The per-bit orchestration: block tracking, inputs per branch.
#include "models/model_set.h"

#include <gtest/gtest.h>

#include "support/model_harness.h"

namespace zorvix {
namespace {

using test::ModelHarness;

TEST(ModelSet, TracksBlockHeadersInTheCodedBytes) {
  ModelHarness h(1);
  h.code_bytes(std::string("\x00\x00\x00\x00\x03", 5));
  EXPECT_EQ(h.models.block_type(), BlockType::default_type);
  h.code_bit(0);  // the tracker runs at the next byte boundary's first call
  EXPECT_EQ(h.models.block_remaining(), 3);
  for (int i = 1; i < 8; ++i) h.code_bit(0);
  h.code_bytes("ab");
  h.code_bytes(std::string("\x02\x00\x00\x00\x01", 5));
  h.code_bit(0);
  // The header came right after the third payload byte; an exe block counts
  // its 8-byte prefix too.
  EXPECT_EQ(h.models.block_type(), BlockType::exe);
  EXPECT_EQ(h.models.block_remaining(), 9);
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
