// Compression across cores: the body must be the one a single thread codes,
// byte for byte and at every file boundary, whatever the thread count: 2
// runs the models ahead of the coder, 3 and more also defer the context
// sets' input passes to the coder's thread.
#include "coding/compression_pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/threading.h"
#include "support/coding_harness.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

// Every kind of data the models tell apart: text, binary, a fax page, a
// JPEG, a BMP, a TIFF and x86 code.
std::vector<std::string> mixed_inputs() {
  std::vector<std::string> files;
  const test::fs::path golden = test::source_dir() / "tests/golden/in";
  for (const char* name : {"text.txt", "binary.bin", "fax.bin"}) files.push_back(test::read_file(golden / name));
  files.push_back(test::read_file(test::source_dir() / "tests/unit/data/jpeg_444.jpg"));
  for (const char* name : {"pic24.bmp", "pic24.tif", "x86.bin"}) files.push_back(test::read_file(golden / name));
  return files;
}

TEST(CompressionPipeline, EveryThreadCountWritesTheSameBody) {
  const std::vector<std::string> files = mixed_inputs();
  for (int level : {1, 4, 5}) {
    const test::CodedBody one = test::code_files(files, level, 1);
    for (int threads : {2, 3, 4}) {
      const test::CodedBody many = test::code_files(files, level, threads);
      EXPECT_EQ(many.ends, one.ends) << "level " << level << ", " << threads << " threads";
      EXPECT_TRUE(many.body == one.body) << "level " << level << ", " << threads << " threads";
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
    for (const std::vector<std::string>& files : {mixed_inputs(), shorts}) {
      const test::CodedBody one = test::code_files(files, level, 1);
      const test::CodedBody deferred = test::code_files(files, level, 3);
      EXPECT_EQ(deferred.ends, one.ends) << "level " << level;
      EXPECT_TRUE(deferred.body == one.body) << "level " << level;
    }
  }
}

TEST(CompressionThreads, VariableForcesAnyCountElseTheDefault) {
  struct Case {
    int level;
    const char* forced;
    int cores;
    int threads;
  };
  // Unset or not a number from 1 up: the default, which no core count
  // raises past what pays (one thread for now).
  for (const Case& c : {Case{5, "3", 1, 3}, Case{5, "1", 8, 1}, Case{1, "200", 8, 64}, Case{5, "2", 8, 2},
                        Case{5, nullptr, 1, 1}, Case{5, nullptr, 8, 1}, Case{5, "0", 8, 1}, Case{5, "-2", 8, 1},
                        Case{5, "two", 8, 1}, Case{5, "2x", 8, 1}, Case{5, "", 8, 1}, Case{0, "4", 8, 1}}) {
    EXPECT_EQ(compression_threads(c.level, c.forced, c.cores), c.threads)
        << "level " << c.level << ", ZORVIX_THREADS=" << (c.forced ? c.forced : "(unset)") << ", " << c.cores
        << " cores";
  }
  EXPECT_GE(usable_cores(), 1);
}

}  // namespace
}  // namespace zorvix
