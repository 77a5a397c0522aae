// The command line as a user types it: options, the pause step, the choice
// between compressing and extracting, archive names and target directories.
#include <gtest/gtest.h>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

const char kPause[] = "\nClose this window or press ENTER to continue...\n";
const char kOptionMessage[] = "Valid options are -0 through -9 or -d\n\n";

TEST(CommandLine, UsageAndOptionErrorsAreFatalAndPauseOnlyWithoutAnOption) {
  ScratchDir dir;
  write_file(dir / "f", "x");
  struct Case {
    std::vector<std::string> args;
    const char* message;
    bool pauses;
  } cases[] = {
      {{}, "To extract or compare:\n", true},
      {{"-5"}, "To extract or compare:\n", false},
      {{"-x"}, kOptionMessage, true},  // the bad option was not consumed
      {{"-x", "f"}, kOptionMessage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    RunResult r = run_zorvix(c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_EQ(contains(r.out, kPause), c.pauses) << r.out;
  }
  EXPECT_TRUE(contains(run_zorvix({}, dir.path()).out, "  zorvix file                      (level -5, pause when done)\n"));
  EXPECT_FALSE(fs::exists(dir / "f.zorvix"));
}

TEST(CommandLine, OneFileArgumentCompressesAtLevelFiveAndPauses) {
  ScratchDir dir;
  write_file(dir / "a.txt", "some text");
  RunResult r = run_zorvix({"a.txt"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, kPause));
  EXPECT_EQ(read_file(dir / "a.txt.zorvix").substr(0, 11), "zorvix -5\r\n");
}

TEST(CommandLine, LongDashArgumentIsANameNotAnOption) {
  ScratchDir dir;
  write_file(dir / "f", "data");
  RunResult r = run_zorvix({"-55", "f"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Creating archive -55.zorvix with 1 file(s)...\n"));
}

TEST(CommandLine, LevelNineIsWrittenIntoTheHeader) {
  ScratchDir dir;
  write_file(dir / "f", "abc");
  ASSERT_EQ(run_zorvix({"-9", "f"}, dir.path()).exit_code, 0);
  EXPECT_EQ(read_file(dir / "f.zorvix").substr(0, 11), "zorvix -9\r\n");
}

TEST(CommandLine, ExtensionTestIgnoresCaseAndNeedsABaseName) {
  ScratchDir dir;
  write_file(dir / "f", "abc");
  ASSERT_EQ(run_zorvix({"-0", "f"}, dir.path()).exit_code, 0);
  fs::rename(dir / "f.zorvix", dir / "X.ZORVIX");
  RunResult r = run_zorvix({"X.ZORVIX"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Extracting 1 file(s) from X.ZORVIX -0\nComparing ./f 3 -> identical   \n"));

  // ".zorvix" alone is seven characters: a name to compress.
  fs::rename(dir / "X.ZORVIX", dir / ".zorvix");
  r = run_zorvix({"-0", ".zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir / ".zorvix.zorvix"));
}

TEST(CommandLine, ExtractOptionTakesTheArchiveNameAsTyped) {
  ScratchDir dir;
  write_file(dir / "f", "abc");
  ASSERT_EQ(run_zorvix({"-0", "f"}, dir.path()).exit_code, 0);
  fs::rename(dir / "f.zorvix", dir / "plain");
  RunResult r = run_zorvix({"-d", "plain", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out/f"), "abc");
}

TEST(CommandLine, FirstArgumentIsTheArchiveNameAndArchivedOnlyIfItExists) {
  ScratchDir dir;
  write_file(dir / "f1", "one");
  write_file(dir / "f2", "two");
  RunResult r = run_zorvix({"-0", "arc", "f1", "f2"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "not found"));
  EXPECT_EQ(read_file(dir / "arc.zorvix").substr(0, 21), "zorvix -0\r\n3\tf1\r\n3\tf2");

  write_file(dir / "arc", "base");
  r = run_zorvix({"-0", "arc", "f1"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir / "arc.zorvix").substr(0, 25), "zorvix -0\r\n4\tarc\r\n3\tf1\r\n\x1A");
}

TEST(CommandLine, MissingLaterArgumentIsReportedAndMakesTheRunFail) {
  ScratchDir dir;
  write_file(dir / "f1", "one");
  RunResult r = run_zorvix({"-0", "arc", "f1", "nope"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.out, "nope: not found, skipping...\n"));
  EXPECT_TRUE(fs::exists(dir / "arc.zorvix"));
}

TEST(CommandLine, NothingToCompressIsFatalAndCreatesNoArchive) {
  ScratchDir dir;
  fs::create_directory(dir / "empty_dir");
  for (const char* arg : {"missing", "empty_dir"}) {
    SCOPED_TRACE(arg);
    RunResult r = run_zorvix({"-0", arg}, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.out, "Nothing to compress\n\n")) << r.out;
    EXPECT_FALSE(fs::exists(dir / cat(arg, ".zorvix")));
  }
}

// An argument ".." (or "sub/..") would store names that start with "../",
// which extraction refuses: they are stored from below it, once said.
TEST(CommandLine, LeadingParentPartsAreLeftOutOfStoredNames) {
  const char kNote[] = "Leading ../ parts are left out of the stored names\n";
  const struct {
    std::vector<std::string> args;
    const char* cwd;  // below the scratch folder, which holds top/in/f and top/g
    std::vector<std::string> names;  // in the order the directory gives them
  } cases[] = {
      {{"-0", "../bk", ".."}, "top/in", {"in/f", "g"}},
      {{"-0", "bk", "in/.."}, "top", {"in/f", "g"}},
      {{"-0", "bk", "in/..", ".."}, "top", {"in/f", "g", "top/in/f", "top/g"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScratchDir dir;
    write_file(dir / "top/in/f", "f");
    write_file(dir / "top/g", "g");
    RunResult r = run_zorvix(c.args, dir / c.cwd);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const size_t note = r.out.find(kNote);
    EXPECT_NE(note, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kNote, note + 1), std::string::npos) << r.out;  // said once
    const fs::path archive = dir / c.cwd / c.args[1];
    const std::string bytes = read_file(archive.string() + ".zorvix");
    const std::string header = bytes.substr(0, bytes.find('\x1A') + 1);
    size_t listed = 0;
    for (const std::string& name : c.names) {
      EXPECT_TRUE(contains(header, "\n1\t" + name + "\r")) << header;
      listed += name.size() + 4;
    }
    EXPECT_EQ(header.size(), 12 + listed) << header;  // and nothing else
    // And extraction takes every name it wrote.
    r = run_zorvix({archive.string() + ".zorvix", (dir / "out").string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(dir / "out/in/f"), "f");
  }
}

TEST(CommandLine, TrailingSlashIsDroppedForGatheringButKeptInTheArchiveName) {
  ScratchDir dir;
  write_file(dir / "d/a", "A");
  write_file(dir / "d/sub/b", "BB");
  RunResult r = run_zorvix({"-0", "d/"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string archive = read_file(dir / "d/.zorvix");
  EXPECT_TRUE(contains(archive, "1\td/a\r\n"));
  EXPECT_TRUE(contains(archive, "2\td/sub/b\r\n"));
}

TEST(CommandLine, ExtractionTargetIsTheArchiveFolderOrTheSecondArgument) {
  ScratchDir dir;
  write_file(dir / "src/f", "content");
  fs::create_directories(dir / "a/b");
  ASSERT_EQ(run_zorvix({"-0", "a/b/c", "src/f"}, dir.path()).exit_code, 0);
  RunResult r = run_zorvix({"a/b/c.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Extracting a/b/f 7 -> done        \n")) << r.out;
  EXPECT_EQ(read_file(dir / "a/b/f"), "content");

  r = run_zorvix({"a/b/c.zorvix", "elsewhere"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Created directory elsewhere\nExtracting elsewhere/f 7 -> done"));

  fs::copy_file(dir / "a/b/c.zorvix", dir / "src/c.zorvix");
  r = run_zorvix({"c.zorvix"}, dir / "src");
  EXPECT_TRUE(contains(r.out, "Comparing ./f 7 -> identical   \n")) << r.out;
}

}  // namespace
}  // namespace zorvix::test
