// A tree with entries its user cannot read, deep down: each is named, and
// every file that could be read comes back exactly.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

TEST(UnreadableTree, EntriesThatCannotBeReadAreNamedAndTheRestComesBack) {
  ScratchDir dir;
  // Open to everyone, because the unprivileged run has to create arc.zorvix here even if it goes
  // under another user.
  fs::permissions(dir.path(), fs::perms::all);
  const std::vector<std::pair<std::string, std::string>> readable = {
      {"tree/top", "top"},
      {"tree/a/b/deep", random_bytes(300, 41)},
      {"tree/a/after_closed", "after"},
      {"tree/z", "last"},
  };
  for (const auto& [name, bytes] : readable) write_file(dir / name, bytes);
  write_file(dir / "tree/a/b/locked", "no access");
  write_file(dir / "tree/a/closed/c/inside", "unseen");
  // Modes change only once every file is written, and tree/a/closed comes last: with no
  // permissions on it, an ordinary user could no longer reach c beneath it.
  for (const char* d : {"tree", "tree/a", "tree/a/b", "tree/a/closed/c"}) fs::permissions(dir / d, fs::perms::all);
  fs::permissions(dir / "tree/a/b/locked", fs::perms::none);
  fs::permissions(dir / "tree/a/closed", fs::perms::none);

  RunResult r = run_zorvix_unprivileged({"-1", "arc", "tree"}, dir.path());
  // Skipped entries make the status 1, yet the archive must still be finished, as the extraction
  // below needs it.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "tree/a/b/locked: cannot be opened, skipping...\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "tree/a/closed: directory cannot be listed, skipping...\n")) << r.err;
  // Four files count here; locked and inside do not.
  EXPECT_TRUE(contains(r.out, cat("with ", std::to_string(readable.size()), " file(s)"))) << r.out;

  r = run_zorvix({"arc.zorvix", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  auto expected = readable;
  // The comparison depends on order, so the list is sorted by name: tree/a/after_closed,
  // tree/a/b/deep, tree/top, tree/z. An extra file in out would fail it too.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree_contents(dir / "out"), expected);
}

}  // namespace
}  // namespace zorvix::test
