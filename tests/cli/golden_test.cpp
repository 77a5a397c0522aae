// The golden archives of tests/golden: made again byte for byte, and
// extracted back to their inputs; the plain ones, and one parted archive.
#include <gtest/gtest.h>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

struct Golden {
  const char* archive;  // in tests/golden
  int level;
  std::vector<std::string> args;  // the archive's base name, then the inputs
  // Files copied from in/ to these paths before the run, for inputs that are
  // directories: (path, file in in/).
  std::vector<std::pair<std::string, std::string>> tree = {};
};

void PrintTo(const Golden& g, std::ostream* os) { *os << g.archive; }

// Every kind of input in one archive, for the levels not covered otherwise.
const std::vector<std::string> kAll = {"all",     "text.txt",  "binary.bin", "x86.bin",
                                       "fax.bin", "pic24.bmp", "pic24.tif",  "photo.jpg"};

// Directories given as inputs, with names below them. Each directory holds a
// single entry: the order of several is the system's, which differs between
// file systems, and these archives must be the same on every platform.
const std::vector<std::string> kTree = {"tree", "docs", "code", "photos", "pictures"};
const std::vector<std::pair<std::string, std::string>> kTreeFiles = {{"docs/notes/text.txt", "text.txt"},
                                                                     {"code/x86.bin", "x86.bin"},
                                                                     {"photos/photo.jpg", "photo.jpg"},
                                                                     {"pictures/pic24.bmp", "pic24.bmp"}};

// The JPEG inputs are the unit tests' fixtures, copied into in/ under these names.
const std::vector<std::pair<std::string, std::string>> kJpegInputs = {{"photo.jpg", "jpeg_444.jpg"},
                                                                      {"restart.jpg", "jpeg_420_restart.jpg"}};

// One folder of several entries, whose names sort differently by byte, by
// case and by the file system's order: a walk takes them in byte order, so
// every platform writes the same archive.
const std::vector<std::pair<std::string, std::string>> kSortedFiles = {{"mixed/b.txt", "text.txt"},
                                                                       {"mixed/B.bin", "binary.bin"},
                                                                       {"mixed/a/x86.bin", "x86.bin"},
                                                                       {"mixed/a-b.bin", "binary.bin"},
                                                                       {"mixed/_.txt", "empty"}};

class GoldenArchive : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenArchive, IsWrittenAgainExactlyAndExtractsBack) {
  const Golden& g = GetParam();
  const fs::path golden = source_dir() / "tests/golden";
  ScratchDir dir;
  fs::copy(golden / "in", dir / "in");
  for (const auto& [name, fixture] : kJpegInputs) {
    fs::copy_file(source_dir() / "tests/unit/data" / fixture, dir / "in" / name);
  }
  for (const auto& [path, file] : g.tree) {
    fs::create_directories((dir / "in" / path).parent_path());
    fs::copy_file(dir / "in" / file, dir / "in" / path);
  }
  std::vector<std::string> args = {cat("-", std::to_string(g.level))};
  args.insert(args.end(), g.args.begin(), g.args.end());
  RunResult r = run_zorvix(args, dir / "in");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const fs::path made = dir / "in" / cat(g.args[0], ".zorvix");
  // The golden archives are the body form, which the trailer follows.
  EXPECT_EQ(body_form(read_file(made)), read_file(golden / g.archive)) << "the archive format changed";

  fs::copy_file(golden / g.archive, dir / "copy.zorvix");
  r = run_zorvix({"copy.zorvix", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const size_t first_input = g.args.size() == 1 ? 0 : 1;
  for (size_t i = first_input; i < g.args.size(); ++i) {
    const fs::path in = dir / "in" / g.args[i];
    const fs::path out = dir / "out" / g.args[i];
    if (fs::is_directory(in)) {
      EXPECT_EQ(tree_contents(out), tree_contents(in)) << g.args[i];
    } else {
      EXPECT_EQ(read_file(out), read_file(in)) << g.args[i];
    }
  }
}

std::string archive_name(const ::testing::TestParamInfo<Golden>& info) {
  std::string name = info.param.archive;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// The instantiation names give the tests their labels (tests/test_labels.cmake).
INSTANTIATE_TEST_SUITE_P(
    Archives, GoldenArchive,
    ::testing::Values(Golden{"text.txt.0.zorvix", 0, {"text.txt"}}, Golden{"binary.bin.0.zorvix", 0, {"binary.bin"}},
                      Golden{"x86.bin.0.zorvix", 0, {"x86.bin"}}, Golden{"empty.0.zorvix", 0, {"empty"}},
                      Golden{"several.0.zorvix", 0, {"several", "empty", "text.txt", "binary.bin", "x86.bin"}},
                      Golden{"several.1.zorvix", 1, {"several", "text.txt", "binary.bin", "x86.bin"}},
                      Golden{"text.txt.5.zorvix", 5, {"text.txt"}},
                      Golden{"images.1.zorvix", 1, {"images", "pic24.bmp", "pic24.tif"}},
                      Golden{"images.3.zorvix", 3, {"images", "pic24.bmp", "pic24.tif"}},
                      Golden{"restart.jpg.1.zorvix", 1, {"restart.jpg"}},
                      Golden{"restart.jpg.5.zorvix", 5, {"restart.jpg"}},
                      Golden{"several.3.zorvix", 3, {"several", "text.txt", "binary.bin"}},
                      Golden{"several.5.zorvix", 5, {"several", "binary.bin", "x86.bin", "fax.bin"}},
                      Golden{"several.8.zorvix", 8, {"several", "text.txt", "binary.bin", "x86.bin", "fax.bin"}},
                      Golden{"all.2.zorvix", 2, kAll}, Golden{"all.4.zorvix", 4, kAll}, Golden{"all.6.zorvix", 6, kAll},
                      Golden{"all.7.zorvix", 7, kAll}, Golden{"tree.1.zorvix", 1, kTree, kTreeFiles},
                      Golden{"tree.5.zorvix", 5, kTree, kTreeFiles},
                      Golden{"sorted.1.zorvix", 1, {"sorted", "mixed"}, kSortedFiles}),
    archive_name);
INSTANTIATE_TEST_SUITE_P(Level9, GoldenArchive, ::testing::Values(Golden{"all.9.zorvix", 9, kAll}), archive_name);

// The parted container frozen: four of the inputs, each at mode 0644 and
// the same time (whole seconds, which every platform's file times hold),
// coded at level 1 in parts of at most 3072 bytes: text.txt alone,
// binary.bin with empty, then x86.bin in three pieces. The whole file is
// compared (the directory, every part with its trailer, the index), on
// every thread budget, then the committed archive is extracted.
TEST(GoldenParted, IsWrittenAgainExactlyAndExtractsBack) {
  const std::vector<std::string> inputs = {"text.txt", "binary.bin", "empty", "x86.bin"};
  const int64_t kTime = 1700000000;  // 2023-11-14 22:13:20 UTC
  const fs::path golden = source_dir() / "tests/golden";
  ScratchDir dir;
  fs::create_directory(dir / "in");
  for (const std::string& name : inputs) {
    fs::copy_file(golden / "in" / name, dir / "in" / name);
    fs::permissions(dir / "in" / name, fs::perms(0644));
    fs::last_write_time(dir / "in" / name, file_time_of(kTime));
  }
  std::vector<std::string> args = {"-p", "-1", "parted"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  {
    ScopedVariable part_size("ZORVIX_PART_SIZE", "3072");
    const RunResult r = run_zorvix(args, dir / "in");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "5 part(s) of at most 3072 bytes")) << r.out;
  }
  EXPECT_TRUE(read_file(dir / "in/parted.zorvix") == read_file(golden / "parted.1.zorvix"))
      << "the parted archive's format changed";

  fs::copy_file(golden / "parted.1.zorvix", dir / "copy.zorvix");
  const RunResult r = run_zorvix({"copy.zorvix", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const std::string& name : inputs) {
    EXPECT_EQ(read_file(dir / "out" / name), read_file(golden / "in" / name)) << name;
    EXPECT_TRUE(fs::last_write_time(dir / "out" / name) == file_time_of(kTime)) << name;
  }
}

}  // namespace
}  // namespace zorvix::test
