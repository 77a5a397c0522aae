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
// reports, and the mode the watch says to go on in.
TEST(ModeWatch, FallsBackWhereTwoThreadsRunSlowerAndTriesAgainLater) {
  struct Window {
    int64_t wall;
    int64_t work;
    ThreadMode then;
  };
  const std::vector<Window> windows = {
      {600, 1000, kDeferral},   // two threads running well
      {899, 1000, kDeferral},   // just within 0.9 of the work
      {5000, -1, kDeferral},    // no thread times: kept
      {901, 1000, kOne},        // slower than one thread would be
      {1000, 500, kOne},        // one thread sharing its processor: no try
      {1000, 899, kOne},        //
      {1000, 950, kOne},        // had its processor: 1 of 4
      {1000, 1000, kOne},       // 2
      {1000, 500, kOne},        // not counted
      {1000, 1000, kOne},       // 3
      {1000, 1000, kDeferral},  // 4: tries two threads again
      {2000, 1000, kOne},       // slower again: now waits 8
  };
  ModeWatch watch(kDeferral);
  int64_t byte = ModeWatch::kWindowBytes;
  for (size_t i = 0; i < windows.size(); ++i, byte += ModeWatch::kWindowBytes) {
    ASSERT_EQ(watch.next_check(), byte) << "window " << i;
    EXPECT_EQ(watch.next(windows[i].wall, windows[i].work), windows[i].then) << "window " << i;
  }
  for (int i = 1; i < 8; ++i) ASSERT_EQ(watch.next(1000, 1000), kOne) << "wait " << i;
  EXPECT_EQ(watch.next(1000, 1000), kDeferral);
  // Each fall-back doubles the wait, to 64 windows.
  for (int wait : {16, 32, 64, 64}) {
    ASSERT_EQ(watch.next(1000, 100), kOne);
    for (int i = 1; i < wait; ++i) ASSERT_EQ(watch.next(1000, 1000), kOne) << "wait " << wait;
    EXPECT_EQ(watch.next(1000, 1000), kDeferral) << "wait " << wait;
  }
  // The switches, in batches of 2 bytes, at the windows' ends.
  const int64_t window_batches = ModeWatch::kWindowBytes / 2;
  ASSERT_GE(watch.switches().size(), 4u);
  EXPECT_EQ(watch.switches()[0], 4 * window_batches);
  EXPECT_EQ(watch.switches()[1], 11 * window_batches);
  EXPECT_EQ(watch.switches()[2], 12 * window_batches);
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
