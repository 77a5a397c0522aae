// The archive container: the header written and read back, and the checks
// on the header of an archive being extracted.
#include <gtest/gtest.h>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// The 31 bytes of header and body, then FF FF FF and the 88-byte trailer of
// one file; the summary counts the whole file.
TEST(Container, FiveBytesAtLevelZeroMakeThe31ByteBodyForm) {
  ScratchDir dir;
  write_file(dir / "a.txt", "hello");
  RunResult r = run_zorvix({"-0", "a.txt"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(
      contains(r.out, "Creating archive a.txt.zorvix with 1 file(s)...\na.txt 5 -> 10          \n5 -> 122\nTime "))
      << r.out;
  EXPECT_TRUE(contains(r.out, " bytes of memory\n"));
  const std::string archive = read_file(dir / "a.txt.zorvix");
  EXPECT_EQ(archive.substr(0, 42),
            std::string("zorvix -0\r\n5\ta.txt\r\n\x1A\0\0\0\0\x05hello\xFF\xFF\xFFzorvixTR", 42));
  EXPECT_EQ(body_form(archive), archive.substr(0, 31));
}

TEST(Container, EmptyFileIsListedAndAddsNothingToTheBody) {
  ScratchDir dir;
  write_file(dir / "e", "");
  write_file(dir / "t", "xyz");
  RunResult r = run_zorvix({"-1", "arc", "e", "t"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "e 0 -> 0           \n"));
  EXPECT_EQ(read_file(dir / "arc.zorvix").substr(0, 22), archive_header(1, {{0, "e"}, {3, "t"}}));
  fs::remove(dir / "e");
  fs::remove(dir / "t");
  r = run_zorvix({"arc.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir / "e"), "");
  EXPECT_EQ(read_file(dir / "t"), "xyz");
}

// The temporary archive beside it is named within the same limit.
TEST(Container, ArchiveOfTheLongestNameIsCreated) {
  ScratchDir dir;
  write_file(dir / "f", "x");
  const std::string name(248, 'n');  // 255 characters with ".zorvix"
  ASSERT_EQ(run_zorvix({"-0", name, "f"}, dir.path()).exit_code, 0);
  EXPECT_EQ(read_file(dir / (name + ".zorvix")).substr(0, 11), "zorvix -0\r\n");
  EXPECT_FALSE(has_temporary_archive(dir.path()));
}

TEST(Container, ExistingArchiveIsReplaced) {
  ScratchDir dir;
  write_file(dir / "a", "new");
  write_file(dir / "a.zorvix", std::string(1000, 'o'));
  const RunResult r = run_zorvix({"-0", "a"}, dir.path());
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out, "a.zorvix is there: the new archive replaces it\n")) << r.out;
  EXPECT_EQ(body_form(read_file(dir / "a.zorvix")), archive_header(0, {{3, "a"}}) + plain_block("new"));
}

#if !defined(_WIN32)  // POSIX access rights
TEST(Container, ReplacedArchiveKeepsItsAccessRights) {
  ScratchDir dir;
  write_file(dir / "a", "new");
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    write_file(dir / "a.zorvix", "older");
    fs::permissions(dir / "a.zorvix", mode);
    ASSERT_EQ(run_zorvix({"-0", "a"}, dir.path()).exit_code, 0);
    EXPECT_EQ(fs::status(dir / "a.zorvix").permissions(), mode);
    EXPECT_EQ(body_form(read_file(dir / "a.zorvix")), archive_header(0, {{3, "a"}}) + plain_block("new"));
  }
}
#endif

TEST(Container, BadHeadersAreFatal) {
  struct Case {
    const char* what;
    std::string archive;
    std::string message;
  } cases[] = {
      {"empty", "", "x.zorvix: not a zorvix file\n"},
      {"other format", "ZORVIX -5\r\n1\ta\r\n\x1A", "x.zorvix: not a zorvix file\n"},
      {"header line cut off", "zorvix -", "x.zorvix: not a zorvix file\n"},
      // A corrupted list is fatal; where each kind is reported is the
      // header parser's (ParseFileList.ReportsWhereTheHeaderIsCorrupted).
      {"line without CR", "zorvix -0\r\n5\tname\n\x1A", "x.zorvix: header corrupted at 19\n"},
      // Sizes are written in plain decimal: any other form is damage, not 5.
      {"leading zeros", "zorvix -0\r\n0005\tname\r\n\x1A", "x.zorvix: header corrupted at 11\n"},
      {"a sign", "zorvix -0\r\n+5\tname\r\n\x1A", "x.zorvix: header corrupted at 11\n"},
      {"a space", "zorvix -0\r\n5 \tname\r\n\x1A", "x.zorvix: header corrupted at 11\n"},
      {"letters", "zorvix -0\r\n5abc\tname\r\n\x1A", "x.zorvix: header corrupted at 11\n"},
      {"no digits", "zorvix -0\r\n\tname\r\n\x1A", "x.zorvix: header corrupted at 11\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir / "x.zorvix", c.archive);
    RunResult r = run_zorvix({"x.zorvix"}, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(contains(r.out, "Time ")) << r.out;
    EXPECT_FALSE(fs::exists(dir / "name"));
  }
}

TEST(Container, MissingArchiveIsReportedOnStandardError) {
  ScratchDir dir;
  RunResult r = run_zorvix({"-d", "gone.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(contains(r.err, "gone.zorvix: ")) << r.err;
}

TEST(Container, LevelDigitThatIsNotADigitMeansLevelFive) {
  ScratchDir dir;
  // A level-0 body read at level 5 decodes to other bytes; only the level
  // and the list matter here, so the file is empty and the body only the
  // coder's flush byte.
  write_file(dir / "x.zorvix", std::string("zorvix -?\r\n0\tf\r\n\x1A\0", 18));
  RunResult r = run_zorvix({"x.zorvix"}, dir.path());
  EXPECT_TRUE(contains(r.out, "Extracting 1 file(s) from x.zorvix -5\n")) << r.out;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir / "f"), "");
}

}  // namespace
}  // namespace zorvix::test
