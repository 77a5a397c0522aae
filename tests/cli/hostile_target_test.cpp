// Extraction into a target that already holds links, FIFOs and files put
// there by someone else: nothing is written or read through a link, nothing
// waits on a FIFO, and the file after a refused one still comes out right.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// A wall-clock limit: a program waiting on a FIFO uses no CPU time.
RunResult run_with_alarm(const std::vector<std::string>& args, const fs::path& cwd) {
  return run_zorvix_with(args, cwd, [] {
    ::alarm(30);
    return true;
  });
}

TEST(HostileTarget, NothingIsWrittenOrReadThroughALinkAndNothingWaits) {
  const struct {
    const char* what;
    // Makes the hostile entry in target t; outside is a directory beside it
    // holding the file "secret".
    void (*plant)(const fs::path& t, const fs::path& outside);
    const char* stored;
    const char* why;
  } cases[] = {
      {"a link to a directory on the way",
       [](const fs::path& t, const fs::path& o) { fs::create_directory_symlink(o, t / "a"); }, "a/b",
       "its path runs through a link"},
      {"a link deeper down",
       [](const fs::path& t, const fs::path&) {
         fs::create_directory(t / "d");
         fs::create_directory_symlink("../..", t / "d/up");
       },
       "d/up/b", "its path runs through a link"},
      {"a link to a file on the way",
       [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "secret", t / "f"); }, "f/b",
       "its path runs through a link"},
      {"a link at the file's own name",
       [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "secret", t / "n"); }, "n",
       "its path runs through a link"},
      {"a dangling link at the file's own name",
       [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "new", t / "m"); }, "m",
       "its path runs through a link"},
      {"a FIFO at the file's own name",
       [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo((t / "p").c_str(), 0600), 0); }, "p",
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const fs::path target = dir / "t";
    const fs::path outside = dir / "outside";
    write_file(outside / "secret", "secret");
    fs::create_directory(target);
    c.plant(target, outside);
    write_file(dir / "x.zorvix",
               archive_header(0, {{5, c.stored}, {4, "after"}}) + plain_block("evil!") + plain_block("kept"));

    const RunResult r = run_with_alarm({"x.zorvix", "t"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, cat("Skipping t/", c.stored, " 5 -> not extracted, ", c.why, "\n"))) << r.err;
    EXPECT_EQ(read_file(target / "after"), "kept");
    EXPECT_EQ(tree_contents(outside), (std::vector<std::pair<std::string, std::string>>{{"secret", "secret"}}));
  }
}

// The target directory itself is the user's choice: a link there is followed.
TEST(HostileTarget, TargetGivenAsALinkIsUsed) {
  ScratchDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink("real", dir / "t");
  write_file(dir / "x.zorvix", archive_header(0, {{2, "sub/f"}}) + plain_block("ok"));
  const RunResult r = run_with_alarm({"x.zorvix", "t"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Created directory t/sub\nExtracting t/sub/f 2 -> done")) << r.out;
  EXPECT_EQ(read_file(dir / "real/sub/f"), "ok");
}

// An existing regular file is compared, never replaced; a comparison opens
// only regular files, so a FIFO there cannot stall it.
TEST(HostileTarget, ExistingFileIsComparedAndKeepsItsContents) {
  ScratchDir dir;
  write_file(dir / "t/f", "other");
  write_file(dir / "x.zorvix", archive_header(0, {{5, "f"}}) + plain_block("evil!"));
  const RunResult r = run_with_alarm({"x.zorvix", "t"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "Comparing t/f 5 -> differ at 0: file=111 archive=101\n")) << r.err;
  EXPECT_EQ(read_file(dir / "t/f"), "other");
}

}  // namespace
}  // namespace zorvix::test
