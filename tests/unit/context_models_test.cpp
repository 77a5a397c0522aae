// Tables and context values of the level-4 models.
#include <gtest/gtest.h>

#include "models/bilevel_model.h"
#include "models/distance_model.h"
#include "models/exe_model.h"
#include "models/indirect_model.h"
#include "models/sparse_model.h"
#include "models/word_model.h"
#include "support/model_harness.h"

namespace zorvix {
namespace {

using test::ModelHarness;

// The context sets hold finalised hashes (see the HashedContextSet tests):
// each expected value below is the one stored for the context value named
// beside it.

TEST(SparseModel, ByteClasses) {
  const struct {
    int b, c;
  } cases[] = {{0x20, 0}, {0x62, 0}, {0x61, 1}, {0x21, 2}, {0x09, 3},
               {0x0D, 3}, {0x31, 4}, {0x81, 4}, {0x7F, 4}, {0xFF, 4}};
  for (auto c : cases) EXPECT_EQ(byte_class(c.b), c.c) << c.b;
}

TEST(DistanceModel, LogBuckets) {
  const struct {
    uint32_t d;
    int l;
  } cases[] = {{0, 0},
               {2, 16},
               {65535, 255},
               {65536, 128 + 128},
               {(1u << 24) - 1, 128 + 255},
               {1u << 24, 256 + 128},
               {0xFFFFFFFF, 256 + 255}};
  for (auto c : cases) EXPECT_EQ(distance_log_bucket(c.d), c.l) << c.d;
}

TEST(DistanceModel, RecordLengthBecomesTheDistance) {
  ModelHarness h(4);
  std::string record;
  for (int i = 0; i < 100; ++i) record += char(i + 1);
  for (int r = 0; r < 3; ++r) h.code_bytes(record);
  h.code_bit(0);
  // d1 = 100 for the byte just coded (100): bucket 25.
  ASSERT_EQ(h.state.back(1), 100);
  EXPECT_EQ(h.models.distance()->distance_contexts().hash(0), 3353605170u);  // 100 * 256 + 25
}

TEST(WordModel, FoldsCaseAndShiftsWordsOnce) {
  ModelHarness a(4), b(4);
  a.code_bytes("xx thE");
  b.code_bytes("xx the");
  a.code_bit(0);
  b.code_bit(0);
  EXPECT_EQ(a.models.word()->word_hash(0), b.models.word()->word_hash(0));
  EXPECT_NE(a.models.word()->contexts().hash(0), b.models.word()->contexts().hash(0));
  for (int i = 1; i < 8; ++i) a.code_bit(0);  // completes a zero byte
  const uint32_t w = a.models.word()->word_hash(1);
  a.code_bytes(" ,.");  // more non-letters move nothing
  a.code_bit(0);
  EXPECT_EQ(a.models.word()->word_hash(0), 0u);
  EXPECT_EQ(a.models.word()->word_hash(1), w);
  EXPECT_NE(w, 0u);
}

TEST(WordModel, ColumnAndByteAbove) {
  ModelHarness h(4);
  h.code_bytes("abc\nxy");
  h.code_bytes("\n");
  h.code_bit(0);
  // After a line feed: column 1 and above = the first byte of the previous line.
  // Context 16: column * 65536 + back(1) * 256 + above = 1 * 65536 + '\n' * 256 + 'x'.
  EXPECT_EQ(h.models.word()->contexts().hash(16), 4278630157u);
  EXPECT_EQ(h.models.word()->contexts().hash(19), 635244549u);  // the column, 1
}

TEST(IndirectModel, FollowersOfTheLastByte) {
  ModelHarness h(4);
  h.code_bytes("abcabc");
  h.code_bit(0);
  EXPECT_EQ(h.models.indirect()->follow_1('c') & 0xFF, uint32_t('a'));
  EXPECT_EQ(h.models.indirect()->contexts().hash(0), 347747490u);  // 'a' * 256 + 'c'
}

TEST(ExeModel, PrefixCodesAndContexts) {
  EXPECT_EQ(prefix_code(0x67), 3);
  EXPECT_EQ(prefix_code(0x66), 2);
  EXPECT_EQ(prefix_code(0x0F), 1);
  EXPECT_EQ(prefix_code(0xE8), 0);
  ModelHarness h(4);
  // An executable block whose payload ends 66 0F 8B (back(3), back(2), back(1)).
  h.code_bytes(std::string("\x02\x00\x00\x10\x00\x66\x0F\x8B", 8));
  h.code_bit(0);
  const auto& set = h.models.exe()->contexts();
  // i = 0: opcode 8B, prefixes of back(3) = 66 and back(2) = 0F: 0x8B * 16 + 4 * 2 + 1.
  EXPECT_EQ(set.hash(0), 3854730473u);
  // i = 1: opcode 0F, ModRM 8B & C7, prefixes of back(4) = 0 and back(3) = 66:
  // 0x83 << 12 | 0x0F * 16 | 2.
  EXPECT_EQ(set.hash(1), 3596250057u);
}

TEST(BilevelModel, AllZeroDataUsesTheFirstEntries) {
  ModelHarness h(4);
  h.code_bytes(std::string(700, '\0'));
  const BilevelModel* m = h.models.bilevel();
  EXPECT_EQ(m->index(0), 0);
  EXPECT_EQ(m->index(1), 256);
  EXPECT_EQ(m->index(2), 512);
}

}  // namespace
}  // namespace zorvix
