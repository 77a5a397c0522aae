// Whole-corpus round trips, one level per test (the long set: run with
// `ctest -L long`). Each level compresses both corpora as one archive, with
// pictures made by ImageMagick at levels 1-3 and an x86-64 program at levels
// 4 and above, extracts it into an empty folder, and compares it over the
// originals.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// Makes a BMP and an uncompressed TIFF of a natural picture, if ImageMagick
// is there; returns the names made.
std::vector<std::string> make_pictures(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string out = dir.string();
  const std::string cmd = cat("convert rose: -resize 240x180 -type TrueColor BMP3:", out,
                              "/rose.bmp 2>/dev/null && convert rose: -resize 200x150 -type TrueColor",
                              " -compress none -endian LSB ", out, "/rose.tif 2>/dev/null");
  if (std::system(cmd.c_str()) != 0) return {};
  return {"rose.bmp", "rose.tif"};
}

// The first x86-64 ELF program of a few that every Debian system has.
fs::path x86_64_program() {
  for (const char* p : {"/usr/bin/bash", "/usr/bin/ls", "/usr/bin/cp"}) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    std::string head = read_file(p).substr(0, 20);
    if (head.size() == 20 &&
        head.compare(0, 4,
                     "\x7f"
                     "ELF") == 0 &&
        uint8_t(head[18]) == 0x3E)
      return p;
  }
  return {};
}

class CorpusRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(CorpusRoundTrip, ExtractsExactlyAndComparesIdentical) {
  const int level = GetParam();
  ZORVIX_NEED_SHARED(!shared_dir().empty(), "the shared corpus folder");
  ScratchDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  fs::copy(shared_dir() / "corpus/calgary", src / "calgary");
  fs::copy(shared_dir() / "corpus/canterbury", src / "canterbury");
  std::vector<std::string> args = {cat("-", std::to_string(level)), "corpus", "calgary", "canterbury"};
  if (level <= 3) {
    if (make_pictures(src / "pictures").empty()) {
      std::cout << "ImageMagick not found: no BMP or TIFF in this round trip\n";
    } else {
      args.push_back("pictures");
    }
  } else if (fs::path program = x86_64_program(); !program.empty()) {
    fs::copy_file(program, src / "program");
    args.push_back("program");
  }
  RunResult r = run_zorvix(args, src);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  r = run_zorvix({"-d", "corpus.zorvix", (dir / "out").string()}, src);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  fs::rename(src / "corpus.zorvix", dir / "corpus.zorvix");
  EXPECT_EQ(tree_contents(dir / "out"), tree_contents(src));

  r = run_zorvix({"-d", "corpus.zorvix", "src"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string out = without_progress(r.out);
  size_t identical = 0;
  for (size_t at = out.find("identical"); at != std::string::npos; at = out.find("identical", at + 1)) ++identical;
  EXPECT_EQ(identical, tree_contents(src).size()) << out;
}

std::string level_name(const ::testing::TestParamInfo<int>& info) { return cat("level", std::to_string(info.param)); }

// The instantiation names give the tests their labels (tests/test_labels.cmake).
INSTANTIATE_TEST_SUITE_P(Levels, CorpusRoundTrip, ::testing::Values(1, 2, 3, 4, 5, 6), level_name);
INSTANTIATE_TEST_SUITE_P(Level9, CorpusRoundTrip, ::testing::Values(9), level_name);

}  // namespace
}  // namespace zorvix::test
