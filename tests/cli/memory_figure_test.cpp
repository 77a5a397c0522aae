// The "used N bytes of memory" figure: the peak of every table the level
// builds. Each model's table sizes and context counts show in it, so a table
// built a size or a context short changes the figure even where the
// archives it writes still look plausible.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

TEST(MemoryFigure, EachLevelReportsTheTablesItBuilds) {
  // One byte builds every model of the general branch (the x86 model and the
  // JPEG tables wait for their data) and touches few of their pages; the
  // segment, one byte, is held in memory while it is coded.
  const int64_t expected[10] = {
      0,  // level 0 builds no models
      25889201, 32573873, 45943217, 141763633, 263398449, 506668081, 993207345, 1966285873, 3912442929,
  };
  ScratchDir dir;
  write_file(dir / "a", "a");
  for (int level = 1; level <= 9; ++level) {
    const std::string option{'-', char('0' + level)};
    SCOPED_TRACE(option);
    fs::remove(dir / "a.zorvix");
    RunResult r = run_zorvix({option, "a", "a"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("used ([0-9]+) bytes of memory\n"))) << r.out;
    EXPECT_EQ(std::stoll(m[1].str()), expected[level]);
  }
}

// The segment is read into memory once and counted: a larger file shows in
// the figure by exactly its extra bytes (plain text builds no more tables).
TEST(MemoryFigure, CountsTheSegmentHeldInMemory) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + " of some plain text\n";
  // Sizes of as many digits, so that the file lists take the same memory.
  write_file(dir / "a", text.substr(0, 100000));
  write_file(dir / "b", text.substr(0, 200000));
  int64_t figure[2] = {};
  for (int i = 0; i < 2; ++i) {
    RunResult r = run_zorvix({"-1", i == 0 ? "a" : "b"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("used ([0-9]+) bytes of memory\n"))) << r.out;
    figure[i] = std::stoll(m[1].str());
  }
  EXPECT_EQ(figure[1] - figure[0], 100000);
}

}  // namespace
}  // namespace zorvix::test
