// The primitives' preconditions stop a Debug build at once, before a bad
// size or index turns into a wrong mask or a write past a table.
#include <gtest/gtest.h>

#include "model/coding_state.h"
#include "model/direct_prob_map.h"
#include "model/hashed_context_set.h"
#include "model/refine_map.h"

namespace zorvix {
namespace {

TEST(ModelContracts, BrokenPreconditionsAreCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "asserts are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MemoryTally tally;
  EXPECT_DEATH(HashedContextSet(tally, 3 * 16384, 1), "size_bytes");
  EXPECT_DEATH(HashedContextSet(tally, 8192, 1), "size_bytes");
  EXPECT_DEATH(
      {
        HashedContextSet set(tally, 16384, 2);
        for (int i = 0; i < 3; ++i) set.set_context(uint32_t(i));
      },
      "set_count_");
  EXPECT_DEATH(DirectProbMap(tally, 256), "size_bytes");
  EXPECT_DEATH(DirectProbMap(tally, 768), "size_bytes");
  EXPECT_DEATH(CodingState(tally, 3000), "history_size");
  EXPECT_DEATH(
      {
        RefineMap map(tally, 256);
        map.refine(2048, 256, 0);
      },
      "cx <");
#endif
}

}  // namespace
}  // namespace zorvix
