/*
 * Judges a name by its text alone, component by component, without asking the file system.
 */
#include "frontend/stored_name.h"

namespace zorvix {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool is_safe_stored_name(const char* name) {
  if (is_separator(name[0])) return false;
  char c = name[0];
  if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':') return false;
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || is_separator(*p)) {
      // Comes before the end test so that a last component counts too: "a/.." is refused, while
      // "..." has length 3 and passes.
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
      if (*p == '\0') return true;
      part = p + 1;
    }
  }
}

}  // namespace zorvix
