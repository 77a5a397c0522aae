// Compression across cores: the body must be the one a single thread codes,
// byte for byte and at every file boundary, whatever the mode (the
// pipeline runs the models ahead of the coder, the deferral also defers the
// context sets' input passes to the coder's thread), and wherever the coder
// switches between its mode and one thread.
#include "coding/compression_pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "coding/processors.h"
#include "coding/threading.h"
#include "support/coding_harness.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

TEST(CompressionPipeline, EveryModeWritesTheBodyOfOneThreadSwitchingOrNot) {
  const std::vector<std::string> files = test::every_kind_of_data();
  // Switches early, late, at neighbouring batches, at a window's end, inside
  // each kind of data and near the files' ends.
  const std::vector<int64_t> switches = {1, 2, 3, 40, 41, 777, 1500, 2600, 2601, 4096, 6000, 8000, 9500, 12000, 15000};
  for (int level : {1, 4, 5}) {
    const test::CodedBody one = test::code_files(files, level, 1);
    for (ThreadMode mode : {ThreadMode::pipeline, ThreadMode::deferral}) {
      for (bool switching : {false, true}) {
        CoderThreads plan;
        plan.mode = mode;
        if (switching) plan.switch_at = switches;
        const test::CodedBody many = test::code_files(files, level, plan);
        const std::string what = "level " + std::to_string(level) +
                                 (mode == ThreadMode::pipeline ? ", pipeline" : ", deferral") +
                                 (switching ? ", switching" : "");
        EXPECT_EQ(many.switches, plan.switch_at) << what;
        EXPECT_EQ(many.ends, one.ends) << what;
        EXPECT_TRUE(many.body == one.body) << what;
      }
    }
    std::vector<size_t> sizes;
    for (const std::string& f : files) sizes.push_back(f.size());
    EXPECT_EQ(test::extract_files(one.body, sizes, level), files) << "level " << level;
  }
}

TEST(CompressionQueue, WrapsAndRefillsAfterEachDrain) {
  // Many short files: each drain empties the queue in mid-slot, and the
  // bits of the long one go round the queue many times.
  std::vector<std::string> files(40, "abc");
  files.push_back(std::string(5000, 'x') + "abcdefgh");
  for (size_t i = 0; i < files.size(); i += 7) files[i] += char('0' + i % 10);
  const test::CodedBody one = test::code_files(files, 2, 1);
  const test::CodedBody two = test::code_files(files, 2, 2);
  EXPECT_EQ(two.ends, one.ends);
  EXPECT_TRUE(two.body == one.body);
}

TEST(CompressionDeferral, WritesTheBodyOfOneThread) {
  // Every kind of data, so that bits go to the general branch and leave it,
  // with an x86 block whose model the models' thread builds while the coder
  // thread runs input passes; then many short files, each drained in
  // mid-queue, and a long one that goes round the queue.
  std::vector<std::string> shorts(40, "abc");
  shorts.push_back(std::string(5000, 'x') + "abcdefgh");
  for (size_t i = 0; i < shorts.size(); i += 7) shorts[i] += char('0' + i % 10);
  for (int level : {1, 4}) {
    for (const std::vector<std::string>& files : {test::every_kind_of_data(), shorts}) {
      const test::CodedBody one = test::code_files(files, level, 1);
      const test::CodedBody deferred = test::code_files(files, level, 3);
      EXPECT_EQ(deferred.ends, one.ends) << "level " << level;
      EXPECT_TRUE(deferred.body == one.body) << "level " << level;
    }
  }
}

TEST(CompressionThreads, VariableFixesTheModeElseTheLevelChoosesAndWatches) {
  struct Case {
    int level;
    int threads;   // the coder's share, 0: the run's own
    int variable;  // ZORVIX_THREADS, 0: unset
    int cpus;
    ThreadMode mode;
    bool watched;
  };
  constexpr ThreadMode one = ThreadMode::one_thread, pipe = ThreadMode::pipeline, defer = ThreadMode::deferral;
  for (const Case& c : {
           Case{1, 0, 0, 8, pipe, true},    // the default: the mode that pays at the level
           Case{4, 0, 0, 2, pipe, true},    //
           Case{5, 0, 0, 2, defer, true},   //
           Case{9, 0, 0, 8, defer, true},   //
           Case{5, 0, 0, 1, one, false},    // no spare processor
           Case{5, 0, 1, 8, one, false},    // the variable fixes the mode
           Case{5, 0, 2, 8, pipe, false},   //
           Case{1, 0, 3, 1, defer, false},  // whatever the processors
           Case{5, 2, 8, 8, defer, false},  // a share of the variable's budget
           Case{1, 2, 3, 8, pipe, false},   //
           Case{5, 1, 0, 8, one, false},    // a share of one
           Case{1, 2, 0, 8, pipe, true},    // a share of two, chosen
           Case{5, 4, 0, 1, one, false},    // no share beyond the processors
           Case{0, 0, 4, 8, one, false},    // level 0 codes nothing
       }) {
    const CoderThreads plan = coder_threads(c.level, c.threads, c.variable, c.cpus);
    EXPECT_EQ(plan.mode, c.mode) << "level " << c.level << ", share " << c.threads << ", ZORVIX_THREADS " << c.variable
                                 << ", " << c.cpus << " cpus";
    EXPECT_EQ(plan.watched, c.watched) << "level " << c.level << ", share " << c.threads << ", ZORVIX_THREADS "
                                       << c.variable << ", " << c.cpus << " cpus";
  }
  EXPECT_GE(usable_cpus(), 1);
}

TEST(CompressionThreads, StreamsCodedAtOnceGetAThreadEachFirst) {
  struct Case {
    int budget;
    int streams;
    std::vector<int> shares;
  };
  for (const Case& c : {Case{1, 1, {1}}, Case{2, 1, {2}}, Case{15, 1, {2}}, Case{4, 4, {1, 1, 1, 1}},
                        Case{2, 4, {1, 1, 1, 1}}, Case{5, 3, {2, 2, 1}}, Case{6, 3, {2, 2, 2}}}) {
    std::vector<int> shares;
    for (int i = 0; i < c.streams; ++i) shares.push_back(stream_share(c.budget, c.streams, i));
    EXPECT_EQ(shares, c.shares) << c.budget << " threads, " << c.streams << " streams";
  }
}

TEST(CompressionThreads, VariableIsAWholeNumberFromOneOrAFatalError) {
  struct Case {
    const char* text;
    int value;
  };
  for (const Case& c :
       {Case{nullptr, 0}, Case{"1", 1}, Case{"3", 3}, Case{"0200", 200}, Case{"99999999999999999999999", 1024}}) {
    EXPECT_EQ(thread_variable(c.text), c.value) << (c.text ? c.text : "(unset)");
  }
  for (const char* text : {"0", "-2", "two", "2x", "", " 2", "+2", "1.5"}) {
    try {
      thread_variable(text);
      ADD_FAILURE() << "'" << text << "' taken";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.message),
                "ZORVIX_THREADS must be a whole number of at least 1, not '" + std::string(text) + "'");
    }
  }
}

}  // namespace
}  // namespace zorvix
