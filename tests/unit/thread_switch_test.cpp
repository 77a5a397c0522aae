// Switching between a two-thread mode and one thread while a body is coded:
// the rule that decides (ModeWatch), and the hand-overs around each switch
// (compression_pipeline_test.cpp has the bytes of every kind of data).
#include "coding/mode_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "coding/processors.h"
#include "coding/threading.h"
#include "support/coding_harness.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

constexpr ThreadMode kOne = ThreadMode::one_thread;
constexpr ThreadMode kPipeline = ThreadMode::pipeline;
constexpr ThreadMode kDeferral = ThreadMode::deferral;

const char* name_of(ThreadMode m) { return m == kOne ? "one thread" : m == kPipeline ? "pipeline" : "deferral"; }

// The rule's numbers, window by window: the wall time and work each window
// reports, how many such windows come, and the mode the watch says to go on
// in after each of them.
TEST(ModeWatch, TriesTheOtherModeAndKeepsTheFasterOne) {
  struct Windows {
    int count;
    int64_t wall;
    int64_t work;
    ThreadMode then;
    const char* what;
  };
  const std::vector<Windows> steps = {
      {1, 600, 1000, kDeferral, "two threads running well"},
      {1, 899, 1000, kDeferral, "just within 0.9 of the work"},
      {1, 600, -1, kDeferral, "no thread times: counted all the same"},
      {1, 600, 1000, kOne, "the fourth: one thread is tried"},
      {1, 5000, -1, kOne, "the window after the switch is not timed"},
      {1, 700, -1, kOne, ""},
      {1, 800, -1, kDeferral, "750 is slower than the two threads' 675: back, the next try after 8"},
      {7, 1000, 2000, kDeferral, "both threads busy but each slowed (the first not timed)"},
      {1, 1000, 2000, kOne, "the eighth: one thread tried again"},
      {3, 900, 900, kOne, "one thread at least as fast as the 950 of two: it is kept"},
      {3, 950, 400, kOne, "sharing its processor: not counted"},
      {3, 1000, 1000, kOne, "had it: 3 of 4"},
      {1, 1000, 1000, kDeferral, "4: two threads tried"},
      {2, 1200, 2000, kDeferral, ""},
      {1, 950, 2000, kOne, "1075 is not clearly faster than 979: back, the next try after 8"},
      {7, 1000, 1000, kOne, ""},
      {1, 1000, 1000, kDeferral, "8: two threads tried"},
      {3, 600, 1000, kDeferral, "600 is: they are kept"},
      {1, 901, 1000, kOne, "slower than one thread would be: one thread at once"},
  };
  ModeWatch watch(kDeferral);
  int64_t byte = ModeWatch::kWindowBytes;
  int window = 0;
  for (const Windows& w : steps) {
    for (int i = 0; i < w.count; ++i, ++window, byte += ModeWatch::kWindowBytes) {
      ASSERT_EQ(watch.next_check(), byte) << "window " << window;
      EXPECT_EQ(watch.next(w.wall, w.work), w.then) << "window " << window << ": " << w.what;
    }
  }
  // The switches, in batches of 2 bytes, at the windows' ends.
  const int64_t batches = ModeWatch::kWindowBytes / 2;
  EXPECT_EQ(watch.switches(), (std::vector<int64_t>{4 * batches, 7 * batches, 15 * batches, 25 * batches, 28 * batches,
                                                    36 * batches, 40 * batches}));
  // A try that keeps the chosen mode doubles the wait, to 64 windows.
  for (int wait : {4, 8, 16, 32, 64, 64}) {
    for (int i = 1; i < wait; ++i) ASSERT_EQ(watch.next(1000, 1000), kOne) << "wait " << wait;
    ASSERT_EQ(watch.next(1000, 1000), kDeferral) << "wait " << wait;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(watch.next(1000, 2000), kDeferral);
    ASSERT_EQ(watch.next(1000, 2000), kOne);
  }
}

TEST(ModeWatch, ForcedSwitchesComeBeforeTheirBatches) {
  ModeWatch watch(kPipeline, {9, 1, 5, 5});
  EXPECT_EQ(watch.mode(), kPipeline);
  for (const auto& [byte, then] : std::vector<std::pair<int64_t, ThreadMode>>{{2, kOne}, {10, kPipeline}, {18, kOne}}) {
    ASSERT_EQ(watch.next_check(), byte);
    EXPECT_EQ(watch.next(1, 1000), then) << "byte " << byte;  // whatever the times say
  }
  EXPECT_EQ(watch.next_check(), -1);
  EXPECT_EQ(watch.switches(), (std::vector<int64_t>{1, 5, 9}));
  // A switch before the first batch: it starts on one thread.
  ModeWatch at_start(kDeferral, {0, 3});
  EXPECT_EQ(at_start.mode(), kOne);
  EXPECT_EQ(at_start.next_check(), 6);
}

CoderThreads switching(ThreadMode mode, std::vector<int64_t> at) {
  CoderThreads plan;
  plan.mode = mode;
  plan.switch_at = std::move(at);
  return plan;
}

// Many short files (a drain at each end) and a long one, switching every few
// batches: short enough for ThreadSanitizer to watch every switch.
TEST(ThreadSwitchHandOver, SwitchesEveryFewBatchesKeepTheBytes) {
  std::vector<std::string> files(30, "abc");
  files.push_back(std::string(3000, 'x') + "abcdefgh");
  for (size_t i = 0; i < files.size(); i += 7) files[i] += char('0' + i % 10);
  std::vector<int64_t> at;
  for (int64_t b = 1; b < 1500; b += 1 + b % 5) at.push_back(b);
  const test::CodedBody one = test::code_files(files, 2, 1);
  for (ThreadMode mode : {kPipeline, kDeferral}) {
    const test::CodedBody switched = test::code_files(files, 2, switching(mode, at));
    EXPECT_EQ(switched.switches, at) << name_of(mode);
    EXPECT_EQ(switched.ends, one.ends) << name_of(mode);
    EXPECT_TRUE(switched.body == one.body) << name_of(mode);
  }
}

// A coder thread that takes each batch late makes the two threads slower
// than one: the rule falls back after the first window, with the bytes of
// one thread. The delay is long enough to outweigh the coding itself even
// under a sanitizer on a busy machine (the first window then takes about
// four seconds; the rest runs on one thread).
TEST(ThreadSwitchHandOver, SlowHandOversMakeTheRuleFallBack) {
  if (ThreadClock::of_this_thread().ns() < 0) GTEST_SKIP() << "no thread times on this system";
  std::string text;
  for (int i = 0; text.size() < 5 * ModeWatch::kWindowBytes; ++i) text += "line " + std::to_string(i * 7919) + "\n";
  CoderThreads slow;
  slow.mode = kPipeline;
  slow.watched = true;
  slow.hand_over_delay = std::chrono::microseconds(1000);
  const test::CodedBody watched = test::code_files({text}, 1, slow);
  ASSERT_FALSE(watched.switches.empty());
  EXPECT_EQ(watched.switches[0], ModeWatch::kWindowBytes / 2);
  EXPECT_TRUE(watched.body == test::code_files({text}, 1, 1).body);
}

}  // namespace
}  // namespace zorvix
