// Switching between the deferral and one thread at level 9, whose tables
// are the largest (about 4 GB, so ctest runs few such tests at once): the
// bytes of one thread wherever the switches fall.
#include <gtest/gtest.h>

#include <vector>

#include "coding/threading.h"
#include "support/coding_harness.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

class ThreadSwitchAtLevel : public ::testing::TestWithParam<int> {};

TEST_P(ThreadSwitchAtLevel, BytesOfOneThreadWhereverTheSwitchesFall) {
  const int level = GetParam();
  const std::vector<std::string> files = test::every_kind_of_data();
  CoderThreads switching;
  switching.mode = paying_mode(level);
  switching.switch_at = {1, 2, 500, 2600, 2601, 7000, 12000};
  const test::CodedBody one = test::code_files(files, level, 1);
  const test::CodedBody switched = test::code_files(files, level, switching);
  EXPECT_EQ(switched.switches, switching.switch_at);
  EXPECT_EQ(switched.ends, one.ends);
  EXPECT_TRUE(switched.body == one.body);
}

INSTANTIATE_TEST_SUITE_P(Level9, ThreadSwitchAtLevel, ::testing::Values(9));

}  // namespace
}  // namespace zorvix
