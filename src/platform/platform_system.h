// What the shared part of the platform layer (platform.cpp) takes from the
// file of the system it runs on (platform_posix.cpp or platform_windows.cpp,
// the one CMake builds), beside what platform.h declares for everyone.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace zorvix {

// The path of a UTF-8 name as the standard library's file system calls take
// it (UTF-16 on Windows, whose narrow form would be the ANSI code page).
std::filesystem::path to_path(const std::string& s);

// Creates the file `name` right below dir for writing, exclusively and never
// through a link. Null (errno set; EEXIST when the name is taken) on failure.
std::FILE* create_new_below(const Directory& dir, const std::string& name);

// The one way a file gets a temporary name: create(prefix + six random
// letters and digits) is tried until a name is free (EEXIST asks for
// another); `name` receives the one used. Null (errno set) on any other
// failure.
std::FILE* create_under_temp_name(const std::string& prefix,
                                  const std::function<std::FILE*(const std::string&)>& create, std::string& name);

}  // namespace zorvix
