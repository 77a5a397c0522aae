/*
 * Pins exact integer results of the fixed-point logistic, its inverse, a scaled logarithm and the
 * context hash. The first two are also checked against each other, and then serve as the reference
 * for the combined lookup.
 */
#include "model/numeric_tables.h"

#include <gtest/gtest.h>

namespace zorvix {
namespace {

TEST(NumericTables, Logistic) {
  const struct {
    int d, p;
  } cases[] = {{-3000, 0}, {-2048, 0}, {-2047, 1}, {0, 2047}, {1, 2051}, {2047, 4094}, {2048, 4095}, {9999, 4095}};
  for (auto c : cases) EXPECT_EQ(logistic(c.d), c.p) << c.d;
}

TEST(NumericTables, Logit) {
  // 2048 maps to 1 because logistic(0) is 2047, one short, while logistic(1) is 2051.
  const struct {
    int p, d;
  } cases[] = {{0, -2047}, {1, -2047}, {2, -1984},  {100, -951}, {1000, -292}, {2047, 0},
               {2048, 1},  {2051, 1},  {3000, 258}, {4000, 963}, {4094, 1984}, {4095, 2047}};
  for (auto c : cases) EXPECT_EQ(logit(c.p), c.d) << c.p;
  // Entry j is the smallest x with logistic(x) >= j.
  for (int j = 1; j < 4095; ++j) {
    // The loop stops before 4095, where this fails: logit(4095) is 2047, but logistic(2047) is
    // only 4094.
    ASSERT_GE(logistic(logit(j)), j) << j;
    if (logit(j) > -2047) {
      ASSERT_LT(logistic(logit(j) - 1), j) << j;
    }
  }
}

// The mixer's one-read form of logistic and logit, clamps included.
TEST(NumericTables, SquashSumIsLogisticThenLogit) {
  for (int d = -5000; d <= 5000; ++d) {
    const SquashedSum v = squash_sum(d);
    ASSERT_EQ(v.probability, logistic(d)) << d;
    ASSERT_EQ(v.logit, logit(logistic(d))) << d;
  }
  // Extreme sums must clamp too, far outside the loop's range.
  EXPECT_EQ(squash_sum(INT32_MIN).probability, 0);
  EXPECT_EQ(squash_sum(INT32_MAX).logit, 2047);
}

TEST(NumericTables, LogScaled) {
  // Results are 16 * log2(x) rounded down, with x taken modulo 65536: 65538 acts as 2 and gives
  // 16.
  const struct {
    int x, v;
  } cases[] = {{0, 0},     {1, 0},     {2, 16},      {3, 25},    {4, 32},
               {255, 127}, {256, 128}, {65535, 255}, {65536, 0}, {65538, 16}};
  for (auto c : cases) EXPECT_EQ(log_scaled(c.x), c.v) << c.x;
}

TEST(NumericTables, ContextHash) {
  EXPECT_EQ(context_hash(0, 0, 0, 0, 0), 0u);
  EXPECT_EQ(context_hash(1), 3893523510u);
  EXPECT_EQ(context_hash(2, 3), 75969472u);
}

}  // namespace
}  // namespace zorvix
