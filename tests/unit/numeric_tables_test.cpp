#include "model/numeric_tables.h"

#include <gtest/gtest.h>

namespace zorvix {
namespace {

TEST(NumericTables, LogisticValues) {
  EXPECT_EQ(logistic(-2048), 0);
  EXPECT_EQ(logistic(-2047), 1);
  EXPECT_EQ(logistic(0), 2047);
  EXPECT_EQ(logistic(1), 2051);
  EXPECT_EQ(logistic(2047), 4094);
  EXPECT_EQ(logistic(2048), 4095);
}

}  // namespace
}  // namespace zorvix
