#include "frontend/input_gathering.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "codec/zorvix.h"
#include "frontend/stored_name.h"
#include "platform/platform.h"

namespace zorvix {

void InputGatherer::warn(const std::string& path, const std::string& reason) {
  print_problem("%s: %s, skipping...\n", shown_name(path).c_str(), reason.c_str());
  skipped_.push_back(shown_name(path));
}

int32_t InputGatherer::left_out(const std::string& path, bool not_regular) {
  if (not_regular) {
    warn(path, "not a regular file");
  } else {
    report_system_error(path.c_str());
    warn(path, "cannot be opened");
  }
  return 0;
}

int32_t InputGatherer::add_input_path(const std::string& path, size_t stored_start) {
  // The empty path stands for the root (the pattern "/*").
  const std::string opened = path.empty() ? "/" : path;
  int32_t added = 0;
  switch (input_kind(opened)) {
    case EntryKind::missing:
      return 0;
    case EntryKind::link:
      warn(path, "link to nothing");
      return 0;
    case EntryKind::directory: {
      Directory dir;
      if (!open_input_directory(opened, dir)) {
        report_system_error(path.c_str());
        warn(path, "directory cannot be listed");
        return 0;
      }
      added = add_directory(dir, path, stored_start);
      break;
    }
    case EntryKind::regular: {
      if (!storable_name(path, stored_start)) return 0;
      bool not_regular = false;
      std::FILE* f = open_regular_file(path, not_regular);
      if (!f) return left_out(path, not_regular);
      added = add_file(f, path, stored_start);
      break;
    }
    case EntryKind::other:
      // A pipe or device: opening it could wait for ever, and it has no size.
      warn(path, "not a regular file");
      return 0;
    case EntryKind::unknown:
      report_system_error(path.c_str());
      warn(path, "cannot be read");
      return 0;
  }
  // "a:b" is a file name here, not a drive: the stored names lose "a:".
  if (added > 0 && !has_drive_letters() && stored_start == 2 && path.size() > 2 && path[1] == ':' &&
      path.find('/') == std::string::npos) {
    print("%s: stored as %s, without the drive-like %.2s\n", shown_name(path).c_str(),
          shown_name(path.substr(2)).c_str(), path.c_str());
  }
  return added;
}

int32_t InputGatherer::add_directory(const Directory& dir, const std::string& path, size_t stored_start) {
  FileId id;
  const bool known = directory_id(dir, id);
  if (known && std::find(open_directories_.begin(), open_directories_.end(), id) != open_directories_.end()) {
    warn(path, "directory loops back to one that holds it");
    return 0;
  }
  std::vector<std::string> names;
  if (!list_entries(dir, names)) {
    report_system_error(path.c_str());
    warn(path, "directory cannot be listed");
    return 0;
  }
  // In byte order of the (UTF-8) names, not the file system's order, so
  // that a tree makes the same archive on every system.
  std::sort(names.begin(), names.end());
  if (known) open_directories_.push_back(id);
  int32_t count = 0;
  // The folder itself, empty or not, with its mode and time; the names
  // below it are checked as their files are.
  FileStamp stamp;
  if (path.size() > stored_start && storable_name(path, stored_start, true) && stamp_directory(dir, stamp)) {
    folders_.push_back({path.substr(stored_start), stamp.mode, stamp.mtime_ns});
    ++count;
  }
  for (const std::string& name : names) {
    // A link in a folder is stored as a link, never followed.
    if (entry_kind(dir, name) == EntryKind::link) {
      count += add_link(dir, name, path + "/" + name, stored_start);
      continue;
    }
    const EntryKind kind = followed_kind(dir, name);
    const int error = errno;
    if (kind == EntryKind::unknown && error == EACCES && entry_kind(dir, name) == EntryKind::unknown &&
        errno == EACCES) {
      // Not even the entry itself can be looked at: the directory may be
      // read but not entered, and so may none of its entries.
      warn(path, "directory can be listed but not entered");
      break;
    }
    errno = error;
    count += add_entry(dir, name, kind, path + "/" + name, stored_start);
  }
  if (known) open_directories_.pop_back();
  return count;
}

int32_t InputGatherer::add_entry(const Directory& dir, const std::string& name, EntryKind kind, const std::string& path,
                                 size_t stored_start) {
  switch (kind) {
    case EntryKind::missing:  // removed since the directory was listed
      return 0;
    case EntryKind::link:
      warn(path, "link to nothing");
      return 0;
    case EntryKind::directory: {
      Directory sub;
      if (!open_subdirectory_followed(dir, name, sub)) {
        report_system_error(path.c_str());
        warn(path, "directory cannot be listed");
        return 0;
      }
      return add_directory(sub, path, stored_start);
    }
    case EntryKind::regular: {
      if (!storable_name(path, stored_start)) return 0;
      bool not_regular = false;
      std::FILE* f = open_regular_below_followed(dir, name, not_regular);
      if (!f) return left_out(path, not_regular);
      return add_file(f, path, stored_start);
    }
    case EntryKind::other:
      warn(path, "not a regular file");
      return 0;
    case EntryKind::unknown:
      break;
  }
  report_system_error(path.c_str());
  warn(path, "cannot be read");
  return 0;
}

bool InputGatherer::storable_name(const std::string& path, size_t stored_start, bool quiet) {
  const char* why = nullptr;
  std::string too_long;
  // The header is line based: a line break or 0x1A in a name would split it.
  static const std::string kLineBreaks = {'\r', '\n', char(kEndOfHeader)};
  if (path.find_first_of(kLineBreaks) != std::string::npos) {
    why = "name holds a line break or the byte 0x1A";
  } else if (!is_safe_stored_name(path.c_str() + stored_start)) {
    // Extraction refuses such a name (a drive-like first part such as "C:x"
    // from the argument "./C:x", or ".." between backslashes).
    why = "stored name would be refused when extracted";
  } else if (path.size() - stored_start > size_t(kMaxStoredName)) {
    too_long = "stored name longer than " + std::to_string(kMaxStoredName) + " bytes";
    why = too_long.c_str();
  }
  if (why && !quiet) warn(path, why);
  return !why;
}

int32_t InputGatherer::add_file(std::FILE* f, const std::string& path, size_t stored_start) {
  const int64_t size = open_file_size(f);
  const int size_error = errno;
  Stored found;
  found.known = file_id(f, found.id);
  found.path = path;
  std::fclose(f);
  if (size < 0) {
    report_system_error(path.c_str(), size_error);
    warn(path, "size cannot be told");
    return 0;
  }
  // Two files under one name could never both be extracted; one file given
  // twice is stored twice, as asked.
  const std::string stored = path.substr(stored_start);
  auto [it, first] = stored_.emplace(stored, found);
  if (!first && !(it->second.known && found.known && it->second.id == found.id)) {
    warn(path, "another file, " + shown_name(it->second.path) + ", is stored as " + shown_name(stored));
    return 0;
  }
  add_line(path, stored, size, false);
  return 1;
}

void InputGatherer::add_line(const std::string& path, const std::string& stored, int64_t size, bool link) {
  char number[24];
  std::snprintf(number, sizeof number, "%" PRId64 "\t", size);
  list_.append(number);
  inputs_.push_back({stored, size, link});
  list_.append(stored.c_str());
  list_.append("\r\n");
  paths_.append(path.c_str());
  paths_.append("\n");
}

int32_t InputGatherer::add_link(const Directory& dir, const std::string& name, const std::string& path,
                                size_t stored_start) {
  Link link;
  if (!read_link_below(dir, name, link.target)) {
    if (errno == ENOSYS) {
      warn(path, "a link, not followed and not stored here");
    } else {
      report_system_error(path.c_str());
      warn(path, "a link that cannot be read");
    }
    return 0;
  }
  if (!storable_name(path, stored_start)) return 0;
  if (!entry_time_below(dir, name, link.mtime_ns)) link.mtime_ns = 0;
  const std::string stored = path.substr(stored_start);
  if (!stored_.emplace(stored, Stored{FileId(), false, path}).second) {
    warn(path, "another file, " + shown_name(stored_[stored].path) + ", is stored as " + shown_name(stored));
    return 0;
  }
  links_[inputs_.size()] = link;
  add_line(path, stored, int64_t(link.target.size()), true);
  return 1;
}

}  // namespace zorvix
