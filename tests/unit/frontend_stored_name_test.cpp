// Which stored names extraction accepts (none that leaves the target
// directory), and how names are shown.
#include "frontend/stored_name.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvix {
namespace {

// What could move the cursor, reorder the text or pass for other characters
// is shown escaped; every other character as it is.
TEST(StoredName, ControlsBidiMarksAndInvalidUtf8AreShownEscaped) {
  const struct {
    std::string name;
    const char* shown;
  } cases[] = {
      {"plain/name.txt", "plain/name.txt"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\x1B[2K\x07", "\\x1b[2K\\x07"},
      {std::string("nul\0\x01\x1F\x7F", 7), "nul\\x00\\x01\\x1f\\x7f"},
      {"back\\slash caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "back\\slash caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"csi\xC2\x9B"
       "2J",
       "csi\\xc2\\x9b2J"},                                                     // C1 control U+009B
      {"evil\xE2\x80\xAEtxt.exe", "evil\\xe2\\x80\\xaetxt.exe"},               // right-to-left override
      {"iso\xE2\x81\xA6x\xE2\x81\xA9", "iso\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},  // isolates
      {"latin1 \xE9t\xE9", "latin1 \\xe9t\\xe9"},                              // not UTF-8
      {"\x80\xFF\xC3", "\\x80\\xff\\xc3"},                                     // stray and cut sequences
      {"\xC0\xAF \xED\xA0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},                 // overlong, surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(shown_name(c.name), c.shown);
}

// Both slashes separate components, and ".." is refused only as a whole component, so "..x"
// passes. A letter before a colon is a drive; the digit in "1:x" is not.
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
