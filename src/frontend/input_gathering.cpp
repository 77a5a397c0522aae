#include "frontend/input_gathering.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "frontend/platform.h"
#include "frontend/stored_name.h"

namespace zorvix {

void InputGatherer::warn(const std::string& path, const char* reason) {
  print("%s: %s, skipping...\n", shown_name(path).c_str(), reason);
  ++warnings_;
}

int32_t InputGatherer::add_input_path(const std::string& path, size_t stored_start) {
  switch (path_kind(path)) {
    case PathKind::missing:
      // The empty path stands for the root (the pattern "/*").
      return path.empty() ? add_directory(path, stored_start) : 0;
    case PathKind::broken_link:
      warn(path, "link to nothing");
      return 0;
    case PathKind::directory:
      return add_directory(path, stored_start);
    case PathKind::regular:
      return add_input_file(path, stored_start);
    case PathKind::other:
      break;
  }
  // A pipe or device: opening it could wait for ever, and it has no size.
  warn(path, "not a regular file");
  return 0;
}

int32_t InputGatherer::add_directory(const std::string& path, size_t stored_start) {
  std::string canonical = canonical_path(path);
  for (const std::string& open : open_directories_) {
    if (!canonical.empty() && open == canonical) {
      warn(path, "directory loops back to one that holds it");
      return 0;
    }
  }
  std::vector<std::string> names;
  if (!list_directory(path, names)) {
    report_system_error(path.c_str());
    warn(path, "directory cannot be listed");
    return 0;
  }
  open_directories_.push_back(canonical);
  int32_t count = 0;
  for (const std::string& name : names) {
    count += add_input_path(path + "/" + name, stored_start);
  }
  open_directories_.pop_back();
  return count;
}

int32_t InputGatherer::add_input_file(const std::string& path, size_t stored_start) {
  // The header is line based: a line break or 0x1A in a name would split it.
  if (path.find_first_of("\r\n\x1A") != std::string::npos) {
    warn(path, "name holds a line break or the byte 0x1A");
    return 0;
  }
  // Extraction refuses such a name (a drive-like first part such as "C:x"
  // from the argument "./C:x", or ".." between backslashes).
  if (!is_safe_stored_name(path.c_str() + stored_start)) {
    warn(path, "stored name would be refused when extracted");
    return 0;
  }
  // Opened only if it is still a regular file: a FIFO put in its place
  // would wait for ever.
  bool not_regular = false;
  std::FILE* f = open_regular_file(path, not_regular);
  if (!f) {
    if (not_regular) {
      warn(path, "not a regular file");
      return 0;
    }
    report_system_error(path.c_str());
    warn(path, "cannot be opened");
    return 0;
  }
  std::fclose(f);
  int64_t size = file_size(path);
  if (size < 0) {
    report_system_error(path.c_str());
    warn(path, "size cannot be told");
    return 0;
  }
  if (size > INT32_MAX) {
    warn(path, "2 GiB or larger");
    return 0;
  }
  char number[24];
  std::snprintf(number, sizeof number, "%" PRId64 "\t", size);
  list_.append(number);
  list_.append(path.c_str() + stored_start);
  list_.append("\r\n");
  paths_.append(path.c_str());
  paths_.append("\n");
  return 1;
}

}  // namespace zorvix
