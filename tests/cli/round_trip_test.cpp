// Whole archives made and read back by the program: a directory tree at
// several levels, extracted afresh and then compared over the originals.
#include <gtest/gtest.h>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// An x86-64 ELF program from the system, or empty if there is none.
std::string x86_program(const char* path) {
  // With an error code passed in, a path that does not exist counts as not a regular file instead
  // of throwing.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  std::string bytes = read_file(path);
  // ELF, 64-bit, little-endian, machine 0x3E (x86-64).
  if (bytes.size() < 20 ||
      bytes.compare(0, 4,
                    "\x7F"
                    "ELF") != 0 ||
      bytes[4] != 2 || bytes[18] != 0x3E)
    return {};
  return bytes;
}

// Adds whole numbered lines until there are at least n bytes, then cuts to exactly n, so the last
// line may end part way; n of 0 gives an empty string.
std::string text_sample(size_t n) {
  std::string s;
  for (int line = 0; s.size() < n; ++line) {
    s += "Line " + std::to_string(line) + ": the archive keeps every byte of every file, in order.\n";
  }
  return s.substr(0, n);
}

struct TreeCase {
  int level;
  size_t scale;    // bytes of text and random data
  bool long_file;  // a file longer than one level-0 segment (4 MiB)
  const char* program;
};

// GoogleTest finds this by argument-dependent lookup and prints the level in failure messages
// instead of the struct's raw bytes.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << "level " << c.level; }

class RoundTrip : public ::testing::TestWithParam<TreeCase> {};

TEST_P(RoundTrip, TreeComesBackExactlyAndComparesIdentical) {
  const TreeCase& c = GetParam();
  ScratchDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "empty_dir_is_not_stored");
  write_file(tree / "empty", "");
  write_file(tree / "docs/text.txt", text_sample(c.scale));
  write_file(tree / "docs/deeper/random.bin", random_bytes(c.scale, 11));
  std::string program = x86_program(c.program);
  // On a system without such a program the tree just has one file fewer. The expected counts still
  // hold, since they come from the tree as written.
  if (!program.empty()) write_file(tree / "bin/program", program);
  // 4 MiB plus 1000 bytes is 4195304, so the file runs just past one level-0 segment.
  if (c.long_file) write_file(tree / "long.bin", text_sample((4 << 20) + 1000));
  const auto original = tree_contents(tree);

  const std::string level = cat("-", std::to_string(c.level));
  RunResult r = run_zorvix({level, "tree"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The announced count must equal the entries of tree_contents(), so the empty folder must not be
  // counted in either.
  ASSERT_TRUE(contains(r.out, cat("Creating archive tree.zorvix with ", std::to_string(original.size()), " file(s)")));

  r = run_zorvix({"-d", "tree.zorvix", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(tree_contents(dir / "out/tree"), original);

  // No output folder is named, so the files land on the originals, which are still there, and are
  // compared instead of written.
  r = run_zorvix({"tree.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  size_t identical = 0;
  // The match includes the padding and line end after the word, so the same word elsewhere in a
  // line is not counted. The step past each hit lets the next search move on.
  for (size_t at = 0; (at = r.out.find("identical   \n", at)) != std::string::npos; ++at) ++identical;
  EXPECT_EQ(identical, original.size()) << r.out;
}

std::string level_name(const ::testing::TestParamInfo<TreeCase>& info) {
  return cat("Level", std::to_string(info.param.level));
}

// The instantiation names give the tests their labels (tests/test_labels.cmake).
INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip,
                         ::testing::Values(TreeCase{0, 50000, true, "/usr/bin/ls"},
                                           TreeCase{1, 20000, false, "/usr/bin/ls"},
                                           TreeCase{5, 4000, false, "/usr/bin/true"}),
                         level_name);
INSTANTIATE_TEST_SUITE_P(Level9, RoundTrip, ::testing::Values(TreeCase{9, 2000, false, "/usr/bin/true"}), level_name);

// A stored x86 program shows its executable blocks: type 2, then n and start.
TEST(RoundTripX86, LevelZeroArchiveOfAProgramHoldsExecutableBlocks) {
  std::string program = x86_program("/usr/bin/ls");
  if (program.empty()) GTEST_SKIP() << "no x86-64 program in /usr/bin";
  ScratchDir dir;
  write_file(dir / "prog", program);
  ASSERT_EQ(run_zorvix({"-0", "prog"}, dir.path()).exit_code, 0);
  std::string archive = body_form(read_file(dir / "prog.zorvix"));
  // The header ends at its first 0x1A byte; the first block starts right after it.
  size_t p = archive.find('\x1A') + 1;
  int exe_blocks = 0;
  // p walks the archive while covered counts the program bytes seen so far; they drift apart by
  // the block headers. A length of 0 would loop forever, hence the check that len is above 0.
  for (size_t covered = 0; covered < program.size();) {
    ASSERT_LT(p + 5, archive.size());
    int type = archive[p];
    uint32_t len = 0;
    // The length is stored high byte first: bytes 0, 0, 1, 2 give 258. The cast keeps a byte of
    // 0x80 or more from being sign-extended into the upper bits.
    for (int k = 1; k <= 4; ++k) len = len << 8 | uint8_t(archive[p + k]);
    ASSERT_TRUE(type == 0 || type == 2) << type;
    ASSERT_GT(len, 0u);
    p += 5;
    if (type == 2) {
      ++exe_blocks;
      // Eight more bytes precede an executable block's data: n repeats the block length, and start
      // is the block's offset in the program.
      uint32_t n = 0, start = 0;
      for (int k = 0; k < 4; ++k) n = n << 8 | uint8_t(archive[p + k]);
      for (int k = 4; k < 8; ++k) start = start << 8 | uint8_t(archive[p + k]);
      EXPECT_EQ(n, len);
      EXPECT_EQ(start, covered);
      p += 8;
    }
    p += len;
    covered += len;
  }
  // body_form() left no trailer, so the last block must end exactly where the archive does.
  EXPECT_EQ(p, archive.size());
  EXPECT_GT(exe_blocks, 0);
  // With the original gone, the next run has to write the file anew, not compare it.
  fs::remove(dir / "prog");
  ASSERT_EQ(run_zorvix({"prog.zorvix"}, dir.path()).exit_code, 0);
  EXPECT_EQ(read_file(dir / "prog"), program);
}

}  // namespace
}  // namespace zorvix::test
