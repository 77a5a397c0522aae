// Stored names come from the archive, that is from outside: only names that
// stay below the target directory are extracted, and names are shown so that
// they cannot pass for terminal commands.
#pragma once

#include <string>

namespace zorvix {

// False for a name that is absolute ("/x", "\x"), has a drive prefix ("C:x")
// or has a ".." component; "/" and "\" both separate components.
bool is_safe_stored_name(const char* name);

// The name as messages show it: control bytes (0x00-0x1F, 0x7F) written as
// \t, \n, \r or \xHH, so that a name cannot move the cursor or hide other
// lines; every other byte as it is.
std::string shown_name(const std::string& name);

}  // namespace zorvix
