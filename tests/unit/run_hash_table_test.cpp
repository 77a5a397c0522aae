#include "model/run_hash_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zorvix {
namespace {

uint16_t checksum(const uint8_t* e) {
  uint16_t c;
  std::memcpy(&c, e, 2);
  return c;
}

TEST(RunHashTable, ClaimsAndFindsAnElement) {
  MemoryTally tally;
  RunHashTable<4> t(tally, 64);
  uint8_t* e = t.lookup(0x12345678);
  EXPECT_EQ(e, t.table() + 4 * ((0x12345678u * 8) & 63));
  EXPECT_EQ(e[2], 0);
  EXPECT_EQ(checksum(e), uint16_t(0x1234 ^ 0x5678));
  EXPECT_EQ(t.lookup(0x12345678), e);
}

TEST(RunHashTable, KeepsBucketsInOrderOfUse) {
  MemoryTally tally;
  RunHashTable<9> t(tally, 64);
  // h = k << 16 lands in bucket 0 with checksum k.
  const uint32_t A = 1u << 16, B = 2u << 16;
  uint8_t* p = t.lookup(A);
  p[2] = 7;
  p[5] = 0xAA;
  EXPECT_EQ(t.lookup(B), p);
  p[2] = 3;
  EXPECT_EQ(checksum(p), 2);
  EXPECT_EQ(checksum(p + 9), 1);
  EXPECT_EQ(t.lookup(A), p);
  EXPECT_EQ(checksum(p), 1);
  EXPECT_EQ(p[5], 0xAA);
  EXPECT_EQ(checksum(p + 9), 2);
  // An element whose priority is still 0 is taken over by another hash.
  const uint32_t C = 3u << 16;
  t.lookup(C);
  EXPECT_EQ(t.lookup(4u << 16), p);
  EXPECT_EQ(checksum(p), 4);
  EXPECT_EQ(checksum(p + 9), 1);
  EXPECT_EQ(checksum(p + 18), 2);
}

TEST(RunHashTable, ReplacesTheLowerOfTheTwoOldest) {
  for (int older_wins : {0, 1}) {
    MemoryTally tally;
    RunHashTable<4> t(tally, 64);
    for (uint32_t k = 1; k <= 8; ++k) t.lookup(k << 16)[2] = 10;  // bucket reads 8, 7, ..., 1
    uint8_t* p = t.lookup(8u << 16);
    p[6 * 4 + 2] = uint8_t(older_wins ? 5 : 20);  // element 6 holds checksum 2
    t.lookup(9u << 16);
    EXPECT_EQ(checksum(p), 9);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 0);
    // Element 7 (checksum 1) goes unless element 6 has the lower priority.
    EXPECT_EQ(checksum(p + 7 * 4), older_wins ? 1 : 2);
    EXPECT_EQ(checksum(p + 4), 8);
  }
}

TEST(RunHashTable, ZeroChecksumMatchesAnEmptyElement) {
  MemoryTally tally;
  RunHashTable<4> t(tally, 64);
  uint8_t* p = t.lookup(0);
  EXPECT_EQ(checksum(p), 0);
  EXPECT_EQ(p, t.table());
  EXPECT_EQ(t.lookup(0x00080008), p);  // bucket 0, checksum 8 ^ 8 = 0 as well
}

}  // namespace
}  // namespace zorvix
