// The pure parts of the command line: the options and the action they
// select, the archive extension, names that differ only in case, input
// paths and the extraction directory.
#include "frontend/command_line.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "base/fatal_error.h"

#include <string>
#include <vector>

namespace zorvix {
namespace {

// parse_command_line on the arguments after the program's name.
CommandLine parse(std::vector<std::string> args, bool& pause) {
  // The program's name goes in before any pointer is taken, because an insertion can move the
  // strings and would leave earlier pointers dangling. args is a copy owned by this call, so
  // data() gives writable characters that live until the parse returns.
  args.insert(args.begin(), "zorvix");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // argv ends in a null pointer, as main's does. The count passed on is args.size(), which leaves
  // that null out: one argument gives a count of 2 and three pointers.
  argv.push_back(nullptr);
  return parse_command_line(int(args.size()), argv.data(), pause);
}

TEST(CommandLineRules, OptionsSelectTheActionAndLeaveTheRestAsArguments) {
  const struct {
    std::vector<std::string> args;
    Action action;
    // Compared only when the action is compress, so the 8 in the "-8" extraction row is not
    // checked. Compress rows without a level option expect 5.
    int level;
    std::vector<std::string> rest;
    // True in the two rows whose only argument is a plain name; a lone -h or --help expects false.
    bool pause;
  } cases[] = {
      {{"f"}, Action::compress, 5, {"f"}, true},
      {{"-3", "arc", "f", "-5"}, Action::compress, 3, {"arc", "f", "-5"}, false},  // only leading options
      {{"-3", "-3", "f"}, Action::compress, 3, {"f"}, false},
      {{"-55", "f"}, Action::compress, 5, {"-55", "f"}, false},
      {{"a.zorvix"}, Action::extract, 5, {"a.zorvix"}, true},
      {{"-8", "A.ZorVix", "dir", "name"}, Action::extract, 8, {"A.ZorVix", "dir", "name"}, false},
      {{"-d", "plain", "dir"}, Action::extract, 5, {"plain", "dir"}, false},
      {{"-t", "a", "n1", "n2"}, Action::test, 5, {"a", "n1", "n2"}, false},
      {{"-l", "-l", "a.zorvix"}, Action::list, 5, {"a.zorvix"}, false},
      {{"-h"}, Action::help, 5, {}, false},
      {{"--help"}, Action::help, 5, {}, false},
      {{"-1", "-2", "-d", "-t", "-h"}, Action::help, 5, {}, false},  // help wins over contradictions
      {{"-5", "--", "-t", "--x", "--"}, Action::compress, 5, {"-t", "--x", "--"}, false},
      {{"-5", "arc", "--", "--odd"}, Action::compress, 5, {"arc", "--odd"}, false},
      {{"--", "a.zorvix"}, Action::extract, 5, {"a.zorvix"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // Starts as the opposite of the expected value, so the check below fails if the parser leaves
    // pause unwritten.
    bool pause = !c.pause;
    const CommandLine cl = parse(c.args, pause);
    EXPECT_EQ(cl.action, c.action);
    if (cl.action == Action::compress) {
      EXPECT_EQ(cl.level, c.level);
    }
    if (cl.action != Action::help) {
      EXPECT_EQ(cl.args, c.rest);
    }
    EXPECT_EQ(pause, c.pause);
  }
}

// The caller still needs pause after a refusal, so it has to be written through the reference
// before the exception leaves the parser. A lone unknown option expects true, a lone known one
// such as "-5" false.
TEST(CommandLineRules, RefusedCommandLinesAreFatalWithThePauseAlreadyDecided) {
  const struct {
    std::vector<std::string> args;
    bool pause;
  } cases[] = {
      {{}, true},
      {{"-x"}, true},
      {{"--odd"}, true},
      {{""}, true},
      {{"-5"}, false},
      {{"-t"}, false},
      {{"--"}, false},
      {{"-x", "f"}, false},
      {{"-1", "-2", "f"}, false},
      {{"-1", "-d", "a"}, false},
      {{"-d", "-l", "a"}, false},
      {{"-0", "a", ""}, false},
      {{"-0", "a", "--bad", "--", "f"}, false},
  };
  for (const auto& c : cases) {
    // The first row has no arguments, so args[0] may be read only after the empty test.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    bool pause = !c.pause;
    EXPECT_THROW(parse(c.args, pause), FatalError);
    EXPECT_EQ(pause, c.pause);
  }
}

TEST(CommandLineRules, ExtensionTestAndSameName) {
  EXPECT_TRUE(has_archive_extension("x.zorvix"));
  EXPECT_TRUE(has_archive_extension("dir/X.ZorVix"));
  // A bare extension with no name before it does not count.
  EXPECT_FALSE(has_archive_extension(".zorvix"));
  EXPECT_FALSE(has_archive_extension("x.zorvi"));
  EXPECT_FALSE(has_archive_extension("x_zorvix"));
  EXPECT_TRUE(same_name("AbC", "aBc"));
  EXPECT_FALSE(same_name("abc", "abcd"));
  // In Latin-1 these bytes are one letter in two cases and differ by 0x20, just as 'A' and 'a' do;
  // folding by that bit alone would make them equal.
  EXPECT_FALSE(same_name("\xC4", "\xE4"));  // only A-Z fold
}

TEST(CommandLineRules, InputPathsAreNormalisedWithTheirStoredPart) {
  struct Case {
    const char* arg;
    const char* path;
    // Index into the normalised path where the stored part begins: 8 in "D:/data/photos" leaves
    // "photos", and 2 in "D:file" leaves "file".
    size_t start;
  } cases[] = {
      {"D:\\data\\photos", "D:/data/photos", 8},
      {"dir/", "dir", 0},
      {"D:file", "D:file", 2},
      {"/file", "/file", 1},
      {"a//", "a", 0},
      {"///", "", 0},
      {"x", "x", 0},
  };
  for (const Case& c : cases) {
    InputPath in = normalise_input(c.arg);
    EXPECT_EQ(in.path, c.path) << c.arg;
    EXPECT_EQ(in.stored_start, c.start) << c.arg;
  }
}

// A drive prefix means something only where paths have drives: elsewhere
// "C:" is a folder's name, and extraction writes into it, not beside it.
TEST(CommandLineRules, ExtractionDirectory) {
  // Asked at run time, since the two rows with a drive prefix expect different results on each
  // kind of platform.
  const bool drives = has_drive_letters();
  struct Case {
    std::vector<std::string> args;
    const char* dir;
  } cases[] = {
      {{"a/b/c.zorvix"}, "a/b/"},
      {{"c.zorvix"}, "./"},
      {{"D:c.zorvix"}, drives ? "D:" : "./"},
      {{"/c.zorvix"}, ""},
      {{"a\\c.zorvix"}, "a/"},
      {{"c.zorvix", "out"}, "out/"},
      {{"c.zorvix", "E:"}, drives ? "E:" : "E:/"},
      {{"c.zorvix", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extraction_directory(c.args), c.dir) << c.args[0] << " " << c.args.size();
}

}  // namespace
}  // namespace zorvix
