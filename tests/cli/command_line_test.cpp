// The command line as a user types it: options, the pause step, the choice
// between compressing and extracting, archive names and target directories.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// The table test searches standard output for this text and compares the result with the row's
// pauses flag, so a change in the program's wording must be made here too; otherwise every row
// that expects a pause fails.
const char kPause[] = "\nClose this window or press ENTER to continue...\n";
// Both line ends belong to the expected text, so the message has to be followed by an empty line.
const char kOptionMessage[] = "Valid options are -0 through -9, -p, -d, -t, -l and -h\n\n";
// One line of the usage text stands for the whole: the rows look for it both when help is asked
// for and when arguments are missing. The full text is compared in ReadmeShowsTheUsageText.
const char kUsage[] = "  zorvix file                      (level -5, pause when done)\n";
const char kViewLine[] = "To view contents: zorvix -l archive.zorvix [name...]\n";

// One run of a form of the README's table of command-line forms.
struct FormCase {
  // Has to match the README cell character for character, backticks included. Rows may share a
  // form, since the comparison with the README is made on sets.
  const char* form;  // the first cell of its row in the README table
  std::vector<std::string> args;
  // In the rows below, 0 is a complete run, 1 a run that did its work but had to name something
  // missing, and 2 a run refused before it made or extracted anything.
  int exit_code;
  // Searched for in standard output and standard error joined together, so a row does not say
  // which stream carries the message.
  const char* says;  // a telling piece of what the run prints
  // Checked both ways: an unexpected pause fails a row as surely as a missing one. The rows expect
  // a pause with no argument, or with a lone one that is not an accepted option: {"f"} pauses,
  // {"-0", "f"} and {"-h"} do not.
  bool pauses;
  // When this is null, starts is not looked at.
  const char* made;    // a file the run leaves (or null) ...
  // Only a prefix is compared, so a row can stop where the bytes stop being predictable. Its
  // length is taken as that of a C string, so it cannot hold a zero byte, and it must not be null
  // when made is set.
  const char* starts;  // ... beginning with these bytes
  // A row that refuses to run or only reads an archive names here the file that a wrong choice of
  // action would have left behind.
  const char* absent;  // a file the run must not leave (or null)
};

// The README's forms, as its table writes them.
const char kNone[] = "`zorvix`";
// This and the other form constants may not contain a bar with a space on each side: the README
// reader ends a cell at the first one it meets.
const char kFile[] = "`zorvix file`";
const char kLevelFile[] = "`zorvix -L file`";
const char kLevelArchive[] = "`zorvix -L archive files...`";
const char kArchiveFiles[] = "`zorvix archive files...`";
const char kParted[] = "`zorvix -p -L archive files...`";
const char kLongDash[] = "`zorvix -55 file`";
const char kExtractHere[] = "`zorvix archive.zorvix`";
const char kExtractDir1[] = "`zorvix -d dir1/archive.zorvix`";
const char kExtractDir2[] = "`zorvix -d dir1/archive.zorvix dir2`";
const char kByNameDir2[] = "`zorvix archive.zorvix dir2`";
const char kLevelIgnored[] = "`zorvix -L archive.zorvix [dir2]`";
const char kAsTyped[] = "`zorvix -d archive [dir2]`";
// The README puts two spellings into one cell, so they are one form here. The rows under it cover
// both, one with -d and one without.
const char kNamed[] = "`zorvix -d archive.zorvix dir2 name...`, `zorvix archive.zorvix dir2 name...`";
const char kTest[] = "`zorvix -t archive.zorvix [name...]`";
const char kList[] = "`zorvix -l archive.zorvix [name...]`";
const char kHelp[] = "`zorvix -h`, `zorvix --help`";
const char kNoArchive[] = "`zorvix -L`, `zorvix -d`, `zorvix -t`, `zorvix -l`";
const char kContradict[] = "`zorvix -1 -5 ...`, `zorvix -5 -d ...`, `zorvix -d -t ...`";
const char kBadLetter[] = "`zorvix -x ...`";
const char kBadWord[] = "`zorvix --word ...`";
const char kEndOptions[] = "`zorvix ... -- name...`";
const char kEmpty[] = "`zorvix ... \"\" ...`";

// Each run starts in a fresh folder holding the files f (11 bytes), g, d/a,
// d/sub/b, --odd and -t, and the level-0 archive x/arc.zorvix of f and d
// (3 files), with a copy of it named x/plain.
const FormCase kForms[] = {
    {kNone, {}, 2, kUsage, true, nullptr, "", nullptr},
    {kFile,
     {"f"},
     0,
     "Creating archive f.zorvix with 1 file(s)...\n",
     true,
     "f.zorvix",
     "zorvix -5\r\n11\tf\r\n\x1A",
     nullptr},
    {kLevelFile,
     {"-0", "f"},
     0,
     "Creating archive f.zorvix with 1 file(s)...\n",
     false,
     "f.zorvix",
     "zorvix -0\r\n11\tf\r\n\x1A",
     nullptr},
    {kLevelFile, {"-2", "-2", "f"}, 0, "Creating archive f.zorvix", false, "f.zorvix", "zorvix -2\r\n", nullptr},
    {kLevelArchive,
     {"-1", "new", "f", "g"},
     0,
     "Creating archive new.zorvix with 2 file(s)...\n",
     false,
     "new.zorvix",
     "zorvix -1\r\n11\tf\r\n7\tg\r\n\x1A",
     nullptr},
    {kLevelArchive,
     {"-0", "new", "f", "nope"},
     1,
     "nope: not found, skipping...\n",
     false,
     "new.zorvix",
     "zorvix -0\r\n11\tf\r\n\x1A",
     nullptr},
    {kLevelArchive, {"-0", "new", "nope"}, 2, "Nothing to compress\n\n", false, nullptr, "", "new.zorvix"},
    {kArchiveFiles,
     {"new", "f", "g"},
     0,
     "Creating archive new.zorvix with 2 file(s)...\n",
     false,
     "new.zorvix",
     "zorvix -5\r\n11\tf\r\n",
     nullptr},
    {kParted, {"-p", "-1", "new", "f", "g"}, 0, "1 part(s) of at most", false, "new.zorvix", "zorvixP1", nullptr},
    {kParted,
     {"-1", "-p", "-p", "new", "f"},
     0,
     "Creating archive new.zorvix",
     false,
     "new.zorvix",
     "zorvixP1",
     nullptr},
    {kLongDash,
     {"-55", "f"},
     0,
     "Creating archive -55.zorvix with 1 file(s)...\n",
     false,
     "-55.zorvix",
     "zorvix -5\r\n",
     nullptr},
    {kExtractHere, {"x/arc.zorvix"}, 0, "Extracting x/f 11 -> done", true, "x/d/sub/b", "below\n", nullptr},
    {kExtractDir1, {"-d", "x/arc.zorvix"}, 0, "Extracting x/d/a 5 -> done", false, "x/f", "first file\n", nullptr},
    {kExtractDir2,
     {"-d", "x/arc.zorvix", "out"},
     0,
     "Extracting out/d/sub/b 6 -> done",
     false,
     "out/f",
     "first file\n",
     nullptr},
    {kByNameDir2, {"x/arc.zorvix", "out"}, 0, "Created directory out\n", false, "out/d/a", "in d\n", nullptr},
    {kByNameDir2, {"x/arc.zorvix", "."}, 0, "Comparing ./f 11 -> identical", false, nullptr, "", "x/f"},
    {kLevelIgnored,
     {"-7", "x/arc.zorvix", "out"},
     0,
     "Extracting 3 file(s) from x/arc.zorvix -0\n",
     false,
     "out/f",
     "first file\n",
     nullptr},
    {kLevelIgnored, {"-3", "x/arc.zorvix"}, 0, "Extracting x/f 11 -> done", false, "x/f", "first file\n", nullptr},
    {kLevelIgnored,
     {"-5", "big.zorvix", "f"},
     2,
     "to create big.zorvix, leave the extension out: zorvix -5 big f\n",
     false,
     nullptr,
     "",
     "big.zorvix"},
    {kAsTyped,
     {"-d", "x/plain", "out"},
     0,
     "Extracting 3 file(s) from x/plain -0\n",
     false,
     "out/f",
     "first file\n",
     nullptr},
    {kAsTyped, {"-d", "f"}, 2, "f: not a zorvix file\n", false, nullptr, "", "f.zorvix"},
    {kNamed,
     {"-d", "x/arc.zorvix", "out", "d/"},
     0,
     "Extracting out/d/a 5 -> done",
     false,
     "out/d/sub/b",
     "below\n",
     "out/f"},
    {kNamed,
     {"x/arc.zorvix", "out", "f", "nothing"},
     1,
     "nothing: not in the archive\n",
     false,
     "out/f",
     "first file\n",
     "out/d/a"},
    {kTest, {"-t", "x/arc.zorvix"}, 0, "All 3 file(s) ok\n", false, nullptr, "", "x/f"},
    {kTest, {"-t", "x/arc.zorvix", "d", "nothing"}, 1, "nothing: not in the archive\n", false, nullptr, "", "x/d/a"},
    {kList, {"-l", "x/arc.zorvix"}, 0, "d/sub/b", false, nullptr, "", "x/f"},
    {kList, {"-l", "x/arc.zorvix", "d"}, 0, "d/a", false, nullptr, "", "x/d/a"},
    {kHelp, {"-h"}, 0, kViewLine, false, nullptr, "", nullptr},
    {kHelp, {"--help"}, 0, kUsage, false, nullptr, "", nullptr},
    {kHelp, {"-0", "arc", "f", "--help"}, 0, kViewLine, false, nullptr, "", "arc.zorvix"},
    {kHelp, {"-1", "-5", "-d", "-h"}, 0, kViewLine, false, nullptr, "", nullptr},
    {kNoArchive, {"-5"}, 2, kUsage, false, nullptr, "", nullptr},
    {kNoArchive, {"-d"}, 2, kUsage, false, nullptr, "", nullptr},
    {kNoArchive, {"-t"}, 2, kUsage, false, nullptr, "", nullptr},
    {kNoArchive, {"-l"}, 2, kUsage, false, nullptr, "", nullptr},
    {kContradict,
     {"-1", "-5", "f"},
     2,
     "Options -1 and -5 contradict each other: give one level\n",
     false,
     nullptr,
     "",
     "f.zorvix"},
    {kContradict,
     {"-5", "-d", "x/arc.zorvix", "out"},
     2,
     "Options -5 and -d contradict each other: ",
     false,
     nullptr,
     "",
     "out"},
    {kContradict,
     {"-d", "-t", "x/arc.zorvix", "out"},
     2,
     "Options -d and -t contradict each other: ",
     false,
     nullptr,
     "",
     "out"},
    {kContradict,
     {"-l", "-d", "x/arc.zorvix"},
     2,
     "Options -l and -d contradict each other: ",
     false,
     nullptr,
     "",
     "x/f"},
    {kContradict, {"-5", "-t"}, 2, "Options -5 and -t contradict each other: ", false, nullptr, "", "-t.zorvix"},
    {kContradict,
     {"-p", "-l", "x/arc.zorvix"},
     2,
     "Options -p and -l contradict each other: ",
     false,
     nullptr,
     "",
     nullptr},
    {kBadLetter, {"-x"}, 2, kOptionMessage, true, nullptr, "", nullptr},  // nothing was consumed
    {kBadLetter, {"-x", "f"}, 2, kOptionMessage, false, nullptr, "", "f.zorvix"},
    {kBadWord, {"--odd"}, 2, "Unknown option --odd: zorvix -h shows the usage", true, nullptr, "", "--odd.zorvix"},
    {kBadWord, {"-0", "arc", "f", "--odd"}, 2, "zorvix -h", false, nullptr, "", "arc.zorvix"},
    {kEndOptions,
     {"-0", "arc", "--", "--odd"},
     0,
     "Creating archive arc.zorvix with 1 file(s)...\n",
     false,
     "arc.zorvix",
     "zorvix -0\r\n4\t--odd\r\n\x1A",
     nullptr},
    {kEndOptions,
     {"-0", "--", "-t"},
     0,
     "Creating archive -t.zorvix with 1 file(s)...\n",
     false,
     "-t.zorvix",
     "zorvix -0\r\n7\t-t\r\n\x1A",
     nullptr},
    {kEmpty, {"-0", "arc", ""}, 2, "An empty argument names no file", false, nullptr, "", "arc.zorvix"},
    {kEmpty, {"-0", "arc", "--", ""}, 2, "An empty argument names no file", false, nullptr, "", "arc.zorvix"},
    {kEmpty, {""}, 2, "An empty argument names no file", true, nullptr, "", ".zorvix"},
};

// The command line of a row, as a test's name shows it.
void PrintTo(const FormCase& c, std::ostream* os) {
  *os << "zorvix";
  // An empty argument would print as nothing but a second space, so it is spelled out. GoogleTest
  // finds this function by argument-dependent lookup, which is why it has to stay in the namespace
  // of FormCase.
  for (const std::string& a : c.args) *os << ' ' << (a.empty() ? "(empty)" : a);
}

// Holds no state: each row builds its own scratch folder in the test body, so rows can run alone
// or in any order.
class CommandLineForm : public testing::TestWithParam<FormCase> {};

// Builds the same small tree for every row, runs the row's command line once in it, and then
// checks exit code, message, pause, and the file made or left out. The checks are EXPECTs, so one
// run of a bad row shows everything that is wrong with it.
TEST_P(CommandLineForm, RunsAsTheReadmeTableSays) {
  const FormCase& c = GetParam();
  ScratchDir dir;
  write_file(dir / "f", "first file\n");
  write_file(dir / "g", "second\n");
  write_file(dir / "d/a", "in d\n");
  write_file(dir / "d/sub/b", "below\n");
  write_file(dir / "--odd", "odd\n");
  write_file(dir / "-t", "dash t\n");
  fs::create_directory(dir / "x");
  // The archive goes into its own folder x so that extracting beside it gives x/f, which does not
  // exist yet. In the scratch folder itself f is already there, and the run would compare instead
  // of extract. No x/arc exists, so that argument only names the archive.
  ASSERT_EQ(run_zorvix({"-0", "x/arc", "f", "d"}, dir.path()).exit_code, 0);
  // The same bytes without the extension, for the rows in which only -d can tell that an archive
  // is meant.
  fs::copy_file(dir / "x/arc.zorvix", dir / "x/plain");

  RunResult r = run_zorvix(c.args, dir.path());
  // Progress output is taken out first because it could split a message that a row searches for.
  // Standard output comes before standard error here, whatever order they were written in.
  const std::string said = without_progress(r.out) + r.err;
  EXPECT_EQ(r.exit_code, c.exit_code) << said;
  EXPECT_TRUE(contains(said, c.says)) << said;
  EXPECT_EQ(contains(r.out, kPause), c.pauses) << said;
  if (c.made) {
    // A file shorter than the expected prefix gives a shorter string and so a mismatch, not an
    // exception, because substr starts at 0.
    EXPECT_EQ(read_file(dir / c.made).substr(0, std::string(c.starts).size()), c.starts) << c.made;
  }
  if (c.absent) {
    EXPECT_FALSE(fs::exists(dir / c.absent)) << c.absent;
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique. Replacing characters can make two command lines look alike, so the row index in front
// keeps them apart.
INSTANTIATE_TEST_SUITE_P(Readme, CommandLineForm, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<FormCase>& info) {
                           // The row and its arguments, other characters than
                           // letters and digits made "_".
                           std::string name = "row" + std::to_string(info.index);
                           // For the row at index 2, {"-0", "f"}, the name grows from "row2" to
                           // "row2__0" and then "row2__0_f": one underscore separates the
                           // arguments, the other replaces the dash.
                           for (const std::string& a : info.param.args) {
                             name += a.empty() ? "_empty" : "_";
                             // The cast matters for bytes above 127: where char is signed they
                             // would be negative, and isalnum is undefined for such values.
                             for (char ch : a) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// The table above runs every row of the README's table, and nothing else.
TEST(CommandLine, ReadmeTableOfFormsIsTheTestedTable) {
  const std::string readme = read_file(source_dir() / "README.md");
  // The line ends on both sides make this match the whole heading line, not a mention of it in
  // running text.
  size_t at = readme.find("\n### Command-line forms\n");
  ASSERT_NE(at, std::string::npos);
  // Leaves at on the line end before the separator row. The loop therefore searches from at + 1,
  // finds the end of the separator, and starts on the first row of forms.
  at = readme.find("\n|---|", at);
  ASSERT_NE(at, std::string::npos);
  std::set<std::string> rows;
  // Goes on for as long as lines begin like a table row, so the first other line ends the table.
  // If the README ended right after a row, npos + 1 would wrap to 0 and the file's first line
  // would be tested, which ends the loop as long as that line is no table row.
  for (at = readme.find('\n', at + 1) + 1; readme.compare(at, 2, "| ") == 0; at = readme.find('\n', at) + 1) {
    // The search starts behind the opening "| ". For "| `zorvix` | ..." at offset 0 it finds 10,
    // and the cell is the 10 - 0 - 2 = 8 characters from offset 2.
    const size_t end = readme.find(" | ", at + 2);
    ASSERT_NE(end, std::string::npos);
    rows.insert(readme.substr(at + 2, end - at - 2));
  }
  std::set<std::string> tested;
  for (const FormCase& c : kForms) tested.insert(c.form);
  // Equality of the sets works in both directions: a README row without a test fails, and so does
  // a tested form that the README lacks.
  EXPECT_EQ(rows, tested);
}

// The README shows the usage text as the program prints it.
TEST(CommandLine, ReadmeShowsTheUsageText) {
  const std::string readme = read_file(source_dir() / "README.md");
  const std::string fence = "## Usage\n\n```\n";
  const size_t usage = readme.find(fence);
  ASSERT_NE(usage, std::string::npos);
  const size_t start = usage + fence.size();
  // Stops before the closing fence but keeps the line end of the last usage line, so only the
  // empty line has to be added in the comparison.
  const std::string shown = readme.substr(start, readme.find("```\n", start) - start);
  ScratchDir dir;
  RunResult r = run_zorvix({"-h"}, dir.path());
  // Compares all of standard output, so a pause message or any other extra line after the help
  // would fail here as well.
  EXPECT_EQ(r.out, shown + "\n");  // the text ends with an empty line
}

#if !defined(_WIN32)
// Started without standard output (`zorvix -0 arc f >&-`), the program must
// not give descriptor 1 to the archive: the progress counts, flushed while
// the file is coded, would land in it.
TEST(CommandLine, ClosedStandardStreamsNeverReceiveTheArchive) {
  const std::string bytes = random_bytes(100000, 17);
  // A newly opened file gets the lowest free descriptor. With only 1 closed that is the one the
  // progress output goes to; with 0, 1 and 2 closed, several files opened in turn could each land
  // on a standard stream.
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE(closed.size());
    ScratchDir dir;
    write_file(dir / "f", bytes);
    // Runs a hook that closes the streams for this run only; the extraction further down has its
    // normal output again.
    RunResult r = run_zorvix_with({"-0", "arc", "f"}, dir.path(), [&closed] {
      for (int fd : closed) ::close(fd);
      return true;
    });
    EXPECT_EQ(r.exit_code, 0);
    // At level 0 the body holds the file's bytes as they are, so the start of the archive can be
    // built by hand. Stray progress text inside it would shift or overwrite bytes and break the
    // match.
    const std::string stored = archive_header(0, {{100000, "f"}}) + plain_block(bytes);
    // Only the header and the block are compared; what follows them is left open. Comparing inside
    // EXPECT_TRUE keeps a failure from printing 100000 random bytes.
    EXPECT_TRUE(read_file(dir / "arc.zorvix").substr(0, stored.size()) == stored);
    r = run_zorvix({"arc.zorvix", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << without_progress(r.out);
    // An ASSERT, because the comparison after it has no meaning without the file.
    ASSERT_TRUE(fs::exists(dir / "out/f"));
    EXPECT_TRUE(read_file(dir / "out/f") == bytes);
  }
}
#endif

// The first line is 11 bytes long: "zorvix", a space, "-9" and the two line-end bytes. Nothing
// beyond it is checked here.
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
  // The upper-case name is then given without -d, so only the extension can make the run extract.
  // The file f is still in place, which is why the expected output says Comparing, and the -0 in
  // it is the level the archive was made with, as this run gives none.
  fs::rename(dir / "f.zorvix", dir / "X.ZORVIX");
  RunResult r = run_zorvix({"X.ZORVIX"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Extracting 1 file(s) from X.ZORVIX -0\nComparing ./f 3 -> identical   \n"));

  // ".zorvix" alone is seven characters: a name to compress.
  fs::rename(dir / "X.ZORVIX", dir / ".zorvix");
  // A level does not force compression, since -3 with an archive name extracts in the table above.
  // So the new .zorvix.zorvix is what shows that this name was not taken for an archive.
  r = run_zorvix({"-0", ".zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir / ".zorvix.zorvix"));
}

// Without -d, a name lacking the extension would be compressed into plain.zorvix. With it, the
// name is used unchanged and nothing is appended to it.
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
  // The 21 bytes are 11 for the first line, 6 for "3\tf1" with its line end, and 4 for "3\tf2".
  // The list starts with f1, so the missing arc left no entry.
  EXPECT_EQ(read_file(dir / "arc.zorvix").substr(0, 21), "zorvix -0\r\n3\tf1\r\n3\tf2");

  write_file(dir / "arc", "base");
  r = run_zorvix({"-0", "arc", "f1"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Now that arc exists it is both the archive's base name and its first entry: 11 + 7 + 6 bytes
  // and the closing 0x1A make 25. The archive of the first run is replaced, not added to.
  EXPECT_EQ(read_file(dir / "arc.zorvix").substr(0, 25), "zorvix -0\r\n4\tarc\r\n3\tf1\r\n\x1A");
}

// One missing name costs the run its exit code 0 but not the archive. Code 2 is for the case in
// the next test, where nothing at all was found.
TEST(CommandLine, MissingLaterArgumentIsReportedAndMakesTheRunFail) {
  ScratchDir dir;
  write_file(dir / "f1", "one");
  RunResult r = run_zorvix({"-0", "arc", "f1", "nope"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "nope: not found, skipping...\n"));
  EXPECT_TRUE(fs::exists(dir / "arc.zorvix"));
}

// Nothing there: no archive. An empty folder is something: it is kept, and
// comes back.
TEST(CommandLine, NothingToCompressIsFatalAndCreatesNoArchive) {
  ScratchDir dir;
  RunResult r = run_zorvix({"-0", "missing"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(contains(r.err, "Nothing to compress\n\n")) << r.err;
  EXPECT_FALSE(fs::exists(dir / "missing.zorvix"));

  fs::create_directory(dir / "empty_dir");
  r = run_zorvix({"-0", "empty_dir"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The folder has to go before extraction, or the last check would pass without the archive
  // having restored anything.
  fs::remove(dir / "empty_dir");
  r = run_zorvix({"-d", "empty_dir.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(dir / "empty_dir"));
}

// An argument ".." (or "sub/..") would store names that start with "../",
// which extraction refuses: they are stored from below it, once said.
TEST(CommandLine, LeadingParentPartsAreLeftOutOfStoredNames) {
  const char kNote[] = "Leading ../ parts are left out of the stored names\n";
  const struct {
    std::vector<std::string> args;
    // Decides what ".." means: from top/in it is top, so the names start at in/ and g; from top it
    // is the scratch folder, so they start at top/.
    const char* cwd;                 // below the scratch folder, which holds top/in/f and top/g
    // Each name is looked up in the header on its own, so a different listing order does not fail
    // the test.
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
    // The third case has two arguments that need the note, so it would catch a note printed once
    // per argument.
    EXPECT_EQ(r.out.find(kNote, note + 1), std::string::npos) << r.out;  // said once
    const fs::path archive = dir / c.cwd / c.args[1];
    const std::string bytes = read_file(archive.string() + ".zorvix");
    // The first 0x1A ends the header, and a stored name cannot contain that byte, so the cut is
    // exact. The + 1 keeps the byte itself.
    const std::string header = bytes.substr(0, bytes.find('\x1A') + 1);
    size_t listed = 0;
    for (const std::string& name : c.names) {
      EXPECT_TRUE(contains(header, "\n1\t" + name + "\r")) << header;
      // Each file holds one byte, so its line is "1", a tab, the name and two line-end bytes: the
      // name's length plus 4.
      listed += name.size() + 4;
    }
    // The 12 is the 11-byte first line plus 0x1A. In the first case the names add 8 and 5, so 25
    // bytes are expected. The archive is written into a folder being gathered, so this would also
    // show if it had listed itself.
    EXPECT_EQ(header.size(), 12 + listed) << header;  // and nothing else
    // And extraction takes every name it wrote.
    r = run_zorvix({archive.string() + ".zorvix", (dir / "out").string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(dir / "out/in/f"), "f");
  }
}

// The archive name is the argument with .zorvix appended, so "d/" gives d/.zorvix, inside the
// folder. The stored names must still read d/a and not d//a.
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
  // The entry is stored as f, without the src/ of the argument, which is why it comes out as a/b/f
  // below.
  ASSERT_EQ(run_zorvix({"-0", "a/b/c", "src/f"}, dir.path()).exit_code, 0);
  RunResult r = run_zorvix({"a/b/c.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Extracting a/b/f 7 -> done        \n")) << r.out;
  EXPECT_EQ(read_file(dir / "a/b/f"), "content");

  // A second argument replaces the archive's folder as target, and a target that does not exist is
  // created and announced before the first file.
  r = run_zorvix({"a/b/c.zorvix", "elsewhere"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Created directory elsewhere\nExtracting elsewhere/f 7 -> done"));

  // Placed beside the original src/f and run from there, the archive name has no folder part, so
  // the target is "./". The file already there has the same content and is compared, not written
  // again.
  fs::copy_file(dir / "a/b/c.zorvix", dir / "src/c.zorvix");
  r = run_zorvix({"c.zorvix"}, dir / "src");
  EXPECT_TRUE(contains(r.out, "Comparing ./f 7 -> identical   \n")) << r.out;
}

}  // namespace
}  // namespace zorvix::test
