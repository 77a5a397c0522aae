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
  // JPEG tables wait for their data) and touches few of their pages.
  const int64_t expected[10] = {
      0,  // level 0 builds no models
      25889239, 32573911, 45943255, 141763671, 263398487, 506668119, 993207383, 1966285911, 3912442967,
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

}  // namespace
}  // namespace zorvix::test
