// Compression across cores: the body must be the one a single thread codes,
// byte for byte and at every file boundary, whatever the thread count.
#include "coding/compression_pipeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coding/block_writer.h"
#include "coding/threading.h"
#include "support/library_codec.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

// Every kind of data the models tell apart: text, binary, a fax page, a
// JPEG, a BMP, a TIFF and x86 code.
std::vector<std::string> mixed_inputs() {
  std::vector<std::string> files;
  for (const char* name : {"text.txt", "binary.bin", "fax.bin", "photo.jpg", "pic24.bmp", "pic24.tif", "x86.bin"}) {
    files.push_back(test::read_file(test::source_dir() / "tests/golden/in" / name));
  }
  return files;
}

struct Coded {
  std::string body;
  std::vector<long> ends;  // the archive position after each file
};

// Codes the files one after another as the per-file loop does, draining
// after each to read the position.
Coded code(const std::vector<std::string>& files, int level, int threads) {
  Coded out;
  std::FILE* archive = std::tmpfile();
  {
    MemoryTally tally;
    ArchiveCoder coder(CoderMode::compress, archive, level, tally, true, threads);
    BlockWriter writer(tally);
    for (const std::string& data : files) {
      std::FILE* in = test::stream_with(data);
      std::FILE* blocks = std::tmpfile();
      writer.write_blocks(in, blocks, int64_t(data.size()));
      std::rewind(blocks);
      for (int c; (c = std::getc(blocks)) != EOF;) coder.compress_byte(c);
      coder.drain();
      out.ends.push_back(std::ftell(archive));
      std::fclose(blocks);
      std::fclose(in);
    }
    coder.flush();
  }
  out.body = test::stream_contents(archive);
  std::fclose(archive);
  return out;
}

TEST(CompressionPipeline, EveryThreadCountWritesTheSameBody) {
  const std::vector<std::string> files = mixed_inputs();
  for (int level : {1, 4}) {
    const Coded one = code(files, level, 1);
    for (int threads : {2, 4}) {
      const Coded many = code(files, level, threads);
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
  const Coded one = code(files, 2, 1);
  const Coded two = code(files, 2, 2);
  EXPECT_EQ(two.ends, one.ends);
  EXPECT_TRUE(two.body == one.body);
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
                        Case{5, nullptr, 1, 1}, Case{5, nullptr, 8, 1}, Case{5, "0", 8, 1},
                        Case{5, "-2", 8, 1}, Case{5, "two", 8, 1}, Case{5, "2x", 8, 1}, Case{5, "", 8, 1},
                        Case{0, "4", 8, 1}}) {
    EXPECT_EQ(compression_threads(c.level, c.forced, c.cores), c.threads)
        << "level " << c.level << ", ZORVIX_THREADS=" << (c.forced ? c.forced : "(unset)") << ", " << c.cores
        << " cores";
  }
  EXPECT_GE(usable_cores(), 1);
}

}  // namespace
}  // namespace zorvix
