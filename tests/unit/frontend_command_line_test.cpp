// The pure parts of the command line: the archive extension, names that
// differ only in case, input paths and the extraction directory.
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvix {
namespace {

TEST(CommandLineRules, ExtensionTestAndSameName) {
  EXPECT_TRUE(has_archive_extension("x.zorvix"));
  EXPECT_TRUE(has_archive_extension("dir/X.ZorVix"));
  EXPECT_FALSE(has_archive_extension(".zorvix"));
  EXPECT_FALSE(has_archive_extension("x.zorvi"));
  EXPECT_FALSE(has_archive_extension("x_zorvix"));
  EXPECT_TRUE(same_name("AbC", "aBc"));
  EXPECT_FALSE(same_name("abc", "abcd"));
  EXPECT_FALSE(same_name("\xC4", "\xE4"));  // only A-Z fold
}

TEST(CommandLineRules, InputPathsAreNormalisedWithTheirStoredPart) {
  struct Case {
    const char* arg;
    const char* path;
    size_t start;
  } cases[] = {
      {"D:\\data\\photos", "D:/data/photos", 8}, {"dir/", "dir", 0}, {"D:file", "D:file", 2},
      {"/file", "/file", 1},                      {"a//", "a", 0},    {"///", "", 0},
      {"x", "x", 0},
  };
  for (const Case& c : cases) {
    InputPath in = normalise_input(c.arg);
    EXPECT_EQ(in.path, c.path) << c.arg;
    EXPECT_EQ(in.stored_start, c.start) << c.arg;
  }
}

TEST(CommandLineRules, ExtractionDirectory) {
  struct Case {
    std::vector<std::string> args;
    const char* dir;
  } cases[] = {
      {{"a/b/c.zorvix"}, "a/b/"}, {{"c.zorvix"}, "./"},      {{"D:c.zorvix"}, "D:"},
      {{"/c.zorvix"}, ""},        {{"a\\c.zorvix"}, "a/"},   {{"c.zorvix", "out"}, "out/"},
      {{"c.zorvix", "E:"}, "E:"}, {{"c.zorvix", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extraction_directory(c.args), c.dir) << c.args[0];
}

}  // namespace
}  // namespace zorvix
