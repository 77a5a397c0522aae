// Compression that must not lose data: a failed run keeps the old archive,
// gathering names every file it leaves out, loops through links end, and a
// file that shrinks while it is read keeps the body in step.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

TEST(ArchiveSafety, FailedWriteKeepsTheOlderArchiveAndLeavesNoPartialOne) {
  ScratchDir dir;
  // Each file fits the limit, the archive does not.
  for (const char* name : {"a", "b", "c"}) write_file(dir / "in" / name, random_bytes(60000, uint32_t(name[0])));
  const std::string older = "an older archive that must survive";
  write_file(dir / "big.zorvix", older);
  RunResult r = run_zorvix_file_limit({"-0", "big", "in"}, dir.path(), 100000);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(contains(r.err, "big.zorvix: ")) << r.err;
  EXPECT_FALSE(contains(r.out, "Time ")) << r.out;
  EXPECT_EQ(read_file(dir / "big.zorvix"), older);
  EXPECT_FALSE(has_temporary_archive(dir.path()));
}

TEST(ArchiveSafety, SuccessfulRunLeavesOnlyTheArchive) {
  ScratchDir dir;
  write_file(dir / "f", "x");
  ASSERT_EQ(run_zorvix({"-0", "f"}, dir.path()).exit_code, 0);
  EXPECT_TRUE(fs::exists(dir / "f.zorvix"));
  EXPECT_FALSE(has_temporary_archive(dir.path()));
}

TEST(ArchiveSafety, LeftOutFilesAreNamedAndMakeTheRunFail) {
  ScratchDir dir;
  write_file(dir / "d/kept", "kept");
  write_file(dir / "beside", "beside d");
  fs::create_directory_symlink("..", dir / "d/loop");  // back to d's parent
  fs::create_directory_symlink(".", dir / "d/self");   // d itself
  fs::create_symlink("nowhere", dir / "d/dangling");
  ASSERT_EQ(::mkfifo((dir / "d/pipe").c_str(), 0600), 0);  // opening it would wait
  write_file(dir / "d/line\nbreak", "header-breaking name");

  RunResult r = run_zorvix({"-0", "arc", "d"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  for (const char* line : {"d/pipe: not a regular file, skipping...\n",
                           "d/line\\nbreak: name holds a line break or the byte 0x1A, skipping...\n"}) {
    EXPECT_TRUE(contains(r.err, line)) << line << "\n" << r.err;
  }
  // The links are stored as links (their target's text), never followed:
  // the loop back to the scratch folder is not walked.
  EXPECT_TRUE(contains(r.out, "Creating archive arc.zorvix with 4 file(s)...\n")) << r.out;
  std::string archive = read_file(dir / "arc.zorvix");
  for (const char* line : {"7\td/dangling\r\n", "4\td/kept\r\n", "2\td/loop\r\n", "1\td/self\r\n"}) {
    EXPECT_TRUE(contains(archive, line)) << line;
  }
  EXPECT_FALSE(contains(archive, "beside"));
}

TEST(ArchiveSafety, UnreadableFilesAndDirectoriesAreNamed) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  write_file(dir / "d/fine", "fine");
  write_file(dir / "d/locked", "no access");
  fs::create_directory(dir / "d/closed");
  write_file(dir / "d/closed/inside", "unseen");
  fs::permissions(dir / "d", fs::perms::all);
  fs::permissions(dir / "d/locked", fs::perms::none);
  fs::permissions(dir / "d/closed", fs::perms::none);
  RunResult r = run_zorvix_unprivileged({"-0", "d"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "d/locked: cannot be opened, skipping...\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "d/closed: directory cannot be listed, skipping...\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "d/locked: ")) << r.err;
  EXPECT_TRUE(contains(r.out, "with 1 file(s)")) << r.out;
}

// Files under /sys say they hold 4096 bytes and yield fewer: a file that
// shrank between gathering and coding, without any race.
TEST(ArchiveSafety, FileShorterThanListedIsPaddedAndTheStreamStaysInStep) {
  const fs::path source = "/sys/devices/system/cpu/online";
  std::error_code ec;
  if (fs::file_size(source, ec) != 4096 || ec) GTEST_SKIP() << "no short system file here";
  const std::string actual = read_file(source);
  for (const char* level : {"-0", "-1"}) {
    SCOPED_TRACE(level);
    ScratchDir dir;
    write_file(dir / "after", "the next file");
    RunResult r = run_zorvix({level, "arc", source.string(), "after"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(contains(r.err, cat(source.string(),
                                    ": file shrank while it was compressed, its missing bytes "
                                    "are stored as zeros\n")))
        << r.err;
    // Named, as it was stored, and reported again: it is not a true copy.
    r = run_zorvix({"arc.zorvix", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(contains(r.err, "out/online: came up short when it was archived, its missing bytes are zeros\n"))
        << r.err;
    EXPECT_EQ(read_file(dir / "out/online"), actual + std::string(4096 - actual.size(), '\0'));
    EXPECT_EQ(read_file(dir / "out/after"), "the next file");
  }
}

// Files under /proc say they are empty and yield bytes: a file that grew.
TEST(ArchiveSafety, FileLongerThanListedIsReported) {
  const fs::path source = "/proc/version";
  std::error_code ec;
  if (fs::file_size(source, ec) != 0 || ec || read_file(source).empty()) GTEST_SKIP() << "no such file here";
  ScratchDir dir;
  RunResult r = run_zorvix({"-0", "arc", source.string()}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(contains(r.err, "/proc/version: file grew while it was compressed, only its first 0 bytes are stored\n"))
      << r.err;
  EXPECT_EQ(body_form(read_file(dir / "arc.zorvix")), archive_header(0, {{0, "version"}}));
}

}  // namespace
}  // namespace zorvix::test
