// Archives made by an independent implementation of the format, in the
// shared reference folder: zorvix must write each one byte for byte,
// extracting each must give its inputs back, and testing each must pass.
// Skipped when the folder is absent, except where it is required (CI).
#include <gtest/gtest.h>

#include <algorithm>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// The reference set has no archive of `empty` alone; multi holds it.
const char* const kInputs[] = {"text.txt",  "obj1.bin",  "x86.bin",      "fax.bin",      "random.bin",
                               "pic24.bmp", "pic24.tif", "photo444.jpg", "photo420r.jpg"};
const std::vector<std::string> kMultiInputs = {"empty", "text.txt", "pic24.bmp", "photo444.jpg", "x86.bin"};

struct Reference {
  std::string name;
  int level;
};

void PrintTo(const Reference& r, std::ostream* os) { *os << r.name << " at level " << r.level; }

class ReferenceArchive : public ::testing::TestWithParam<Reference> {};

TEST_P(ReferenceArchive, IsWrittenByteForByteAndExtractsBack) {
  const Reference& ref = GetParam();
  const fs::path shared = shared_dir();
  ZORVIX_NEED_SHARED(!shared.empty(), "the shared reference folder");
  const std::string archive_name = cat(ref.name, ".", std::to_string(ref.level), ".zorvix");
  const fs::path expected = shared / "reference/archives" / archive_name;
  ZORVIX_NEED_SHARED(fs::exists(expected), "the reference archive " << archive_name);

  ScratchDir dir;
  // The shared folder is read-only; so would be the copy.
  fs::copy(shared / "reference/in", dir / "in");
  fs::permissions(dir / "in", fs::perms::owner_all, fs::perm_options::add);
  std::vector<std::string> args = {cat("-", std::to_string(ref.level)), ref.name};
  std::vector<std::string> inputs = {ref.name};
  if (ref.name == "multi") {
    args.insert(args.end(), kMultiInputs.begin(), kMultiInputs.end());
    inputs = kMultiInputs;
  }
  RunResult r = run_zorvix(args, dir / "in");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The reference archives have no trailer: the body form must match them.
  const std::string made = body_form(read_file(dir / "in" / cat(ref.name, ".zorvix")));
  const std::string wanted = read_file(expected);
  if (made != wanted) {
    size_t at = size_t(std::mismatch(made.begin(), made.end(), wanted.begin(), wanted.end()).first - made.begin());
    ADD_FAILURE() << archive_name << ": first difference at byte " << at << " (" << made.size() << " bytes made, "
                  << wanted.size() << " expected)";
  }

  fs::copy_file(expected, dir / "ref.zorvix");
  r = run_zorvix({"ref.zorvix", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const std::string& input : inputs) {
    EXPECT_EQ(read_file(dir / "out" / input), read_file(dir / "in" / input)) << input;
  }
  // Without a trailer the test mode checks the body's end, and says that
  // there are no checksums (levels 0-5, to keep the set quick).
  if (ref.level <= 5) {
    r = run_zorvix({"-t", "ref.zorvix"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "ref.zorvix: the archive has no checksums")) << r.out;
  }
}

// The archives of the levels from first to last, each input's and multi's.
std::vector<Reference> references(int first, int last) {
  std::vector<Reference> refs;
  for (int level = first; level <= last; ++level) {
    for (const char* input : kInputs) refs.push_back({input, level});
    refs.push_back({"multi", level});
  }
  return refs;
}

std::string reference_name(const ::testing::TestParamInfo<Reference>& info) {
  std::string name = cat(info.param.name, "_L", std::to_string(info.param.level));
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// The instantiation names give the tests their labels (tests/test_labels.cmake):
// levels 6-9 run the code of level 5 with larger tables, so they belong to the
// long set.
INSTANTIATE_TEST_SUITE_P(Levels, ReferenceArchive, ::testing::ValuesIn(references(0, 5)), reference_name);
INSTANTIATE_TEST_SUITE_P(Long, ReferenceArchive, ::testing::ValuesIn(references(6, 8)), reference_name);
INSTANTIATE_TEST_SUITE_P(LongLevel9, ReferenceArchive, ::testing::ValuesIn(references(9, 9)), reference_name);

}  // namespace
}  // namespace zorvix::test
