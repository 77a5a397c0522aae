// Which stored names extraction accepts (none that leaves the target
// directory), and how names are shown.
#include "frontend/stored_name.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvix {
namespace {

TEST(StoredName, ControlBytesAreShownEscapedAndOtherBytesAsTheyAre) {
  const struct {
    std::string name;
    const char* shown;
  } cases[] = {
      {"plain/name.txt", "plain/name.txt"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\x1B[2K\x07", "\\x1b[2K\\x07"},
      {std::string("nul\0\x01\x1F\x7F", 7), "nul\\x00\\x01\\x1f\\x7f"},
      {"back\\slash caf\xC3\xA9 \x80\xFF", "back\\slash caf\xC3\xA9 \x80\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_name(c.name), c.shown);
}

TEST(StoredName, RefusesNamesThatLeaveTheTargetDirectory) {
  for (const char* bad : {"../x", "/tmp/x", "\\x", "C:x", "c:\\x", "a/../../x", "a\\..\\x", "..", "a/.."}) {
    EXPECT_FALSE(is_safe_stored_name(bad)) << bad;
  }
  for (const char* good : {"x", "a/b/c", "..x", "x..", "a/...", "a/.b", "./x", "1:x"}) {
    EXPECT_TRUE(is_safe_stored_name(good)) << good;
  }
}

}  // namespace
}  // namespace zorvix
