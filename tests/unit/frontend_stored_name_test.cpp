// Which stored names extraction accepts: none that leaves the target directory.
#include "frontend/stored_name.h"

#include <gtest/gtest.h>

namespace zorvix {
namespace {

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
