// Stored names come from the archive, that is from outside: only names that
// stay below the target directory are extracted.
#pragma once

#include <string>

namespace zorvix {

// False for a name that is absolute ("/x", "\x"), has a drive prefix ("C:x")
// or has a ".." component; "/" and "\" both separate components.
bool is_safe_stored_name(const char* name);

}  // namespace zorvix
