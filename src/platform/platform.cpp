#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "base/fatal_error.h"
#include "platform/platform_system.h"

namespace zorvix {

namespace fs = std::filesystem;

namespace {

// Held by each message as it is written, so that the threads of a run that
// codes several parts at once never mix their lines; recursive, as one
// message may blank the overlay or flush.
std::recursive_mutex output_lock;

// Columns of the overlay on screen (print_overlay), blanked before the next
// message.
size_t overlay_columns = 0;

void blank_overlay() {
  if (overlay_columns == 0) return;
  const std::string blank(overlay_columns, ' ');
  std::fputs((blank + std::string(overlay_columns, '\b')).c_str(), stdout);
  overlay_columns = 0;
}

}  // namespace

void print_overlay(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(output_lock);
  std::string s = text;
  // A shorter text covers all of the longer one before it.
  if (s.size() < overlay_columns) s.append(overlay_columns - s.size(), ' ');
  overlay_columns = s.size();
  s.append(s.size(), '\b');
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

namespace {

bool stdout_failed = false;
bool stderr_failed = false;

}  // namespace

void print(const char* format, ...) {
  std::lock_guard<std::recursive_mutex> hold(output_lock);
  blank_overlay();
  va_list args;
  va_start(args, format);
  if (std::vprintf(format, args) < 0) stdout_failed = true;
  va_end(args);
}

void print_problem(const char* format, ...) {
  std::lock_guard<std::recursive_mutex> hold(output_lock);
  blank_overlay();
  flush_output();
  va_list args;
  va_start(args, format);
  if (std::vfprintf(stderr, format, args) < 0) stderr_failed = true;
  va_end(args);
}

void flush_output() {
  std::lock_guard<std::recursive_mutex> hold(output_lock);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) stdout_failed = true;
}

bool output_lost() { return stdout_failed || std::ferror(stdout); }

bool problems_lost() {
  if (std::fflush(stderr) != 0 || std::ferror(stderr)) stderr_failed = true;
  return stderr_failed;
}

int read_console_char() { return std::getchar(); }

void report_system_error(const char* name) { report_system_error(name, errno); }

void report_system_error(const char* name, int error_number) {
  print_problem("%s: %s\n", shown_name(name).c_str(), std::strerror(error_number));
}

void fatal_system_error(const char* name) { fatal_system_error(name, errno); }

void fatal_system_error(const char* name, int error_number) {
  report_system_error(name, error_number);
  fatal_error(nullptr);
}

bool close_file_checked(std::FILE* f) {
  bool ok = std::ferror(f) == 0;
  int saved = errno;
  if (std::fclose(f) != 0) return false;
  if (!ok && saved == 0) saved = EIO;
  if (!ok) errno = saved;
  return ok;
}

PathKind path_kind(const std::string& path) {
  std::error_code ec;
  fs::file_status link = fs::symlink_status(to_path(path), ec);
  if (!fs::exists(link)) return PathKind::missing;
  fs::file_status target = fs::status(to_path(path), ec);
  if (!fs::exists(target)) return PathKind::broken_link;
  if (fs::is_directory(target)) return PathKind::directory;
  if (fs::is_regular_file(target)) return PathKind::regular;
  return PathKind::other;
}

int64_t file_size(const std::string& path) {
  std::error_code ec;
  uintmax_t n = fs::file_size(to_path(path), ec);
  if (ec) return -1;
  return n > uintmax_t(INT64_MAX) ? INT64_MAX : int64_t(n);
}

bool create_directory(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::create_directory(to_path(path), ec);
}

bool remove_file(const std::string& path) {
  std::error_code ec;
  return fs::remove(to_path(path), ec);
}

// The parts of Directory and PendingFile that are the same on every system;
// the system files open, close, create and rename.
Directory::~Directory() { close(); }

void Directory::adopt(DirectoryHandle handle) {
  close();
  handle_ = handle;
  owned_ = true;
}

Directory::Directory(Directory&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = kNone;
  other.owned_ = false;
}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = kNone;
    other.owned_ = false;
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

bool PendingFile::close() {
  std::FILE* f = file_;
  file_ = nullptr;
  return !f || close_file_checked(f);
}

RenameResult PendingFile::commit(const std::string& name) {
  if (!close()) return RenameResult::failed;
  RenameResult r = rename_no_replace(dir_, temp_name_, name);
  if (r == RenameResult::done) {
    temp_name_.clear();
    remove_interrupt_cleanup(cleanup_);
    cleanup_ = nullptr;
  }
  return r;
}

void PendingFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (temp_name_.empty()) return;
  remove_below(dir_, temp_name_);
  remove_interrupt_cleanup(cleanup_);
  cleanup_ = nullptr;
  temp_name_.clear();
}

CleanupEntry* PendingFile::keep(const Directory& root, const std::string& path) {
  close();
  CleanupEntry* kept = nullptr;
  {
    // Registered anew before the old registration goes, so that an
    // interrupt in between still finds the file.
    InterruptsHeld held;
    kept = add_interrupt_cleanup(root, path);
    remove_interrupt_cleanup(cleanup_);
  }
  cleanup_ = nullptr;
  temp_name_.clear();
  return kept;
}

namespace {

// Six random letters and digits for a temporary name; exclusive creation
// settles collisions.
std::string temp_suffix() {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 pick(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           uint32_t(std::random_device{}()));
  std::string s;
  for (int i = 0; i < 6; ++i) s += kDigits[pick() % 36];
  return s;
}

}  // namespace

std::FILE* create_under_temp_name(const std::string& prefix,
                                  const std::function<std::FILE*(const std::string&)>& create, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + temp_suffix();
    if (std::FILE* f = create(candidate)) {
      name = candidate;
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

PendingFile::PendingFile(const Directory& dir, const std::string& prefix) : dir_(dir) {
  // Made and registered as one step: no interrupt comes in between.
  InterruptsHeld held;
  file_ = create_under_temp_name(
      prefix, [&dir](const std::string& n) { return create_new_below(dir, n); }, temp_name_);
  if (!file_) return;
  cleanup_ = add_interrupt_cleanup(dir, temp_name_);
  if (!file_id(file_, id_)) discard();
}

namespace {

// The longest name one folder entry may have on the common file systems.
constexpr size_t kMaxEntryName = 255;

// target + ".tmp", its last component cut short where a long (but legal)
// archive name would make the temporary name, six characters longer, longer
// than an entry may be.
std::string temp_archive_prefix(const std::string& target) {
  size_t base = target.size();
  while (base > 0 && !is_path_separator(target[base - 1])) --base;
  std::string stem = target.substr(base);
  const size_t room = kMaxEntryName - 4 - 6;
  if (stem.size() > room) {
    stem.resize(room);
    // Not inside a UTF-8 sequence.
    while (!stem.empty() && (uint8_t(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty() && uint8_t(stem.back()) >= 0xC0) stem.pop_back();
  }
  return target.substr(0, base) + stem + ".tmp";
}

}  // namespace

PendingArchive::PendingArchive(const std::string& target) : target_(target) {
  InterruptsHeld held;
  file_ = create_under_temp_name(temp_archive_prefix(target), create_new_file, temp_name_);
  if (file_) cleanup_ = add_interrupt_cleanup(Directory::current(), temp_name_);
}

PendingArchive::~PendingArchive() {
  if (file_) std::fclose(file_);
  if (!temp_name_.empty()) {
    remove_file(temp_name_);
    remove_interrupt_cleanup(cleanup_);
  }
}

bool PendingArchive::commit() {
  std::FILE* f = file_;
  file_ = nullptr;
  if (!close_file_checked(f)) return false;
  std::error_code ec;
  // A re-created archive keeps the access rights of the one it replaces.
  fs::file_status old = fs::status(to_path(target_), ec);
  if (!ec && fs::is_regular_file(old)) {
    fs::permissions(to_path(temp_name_), old.permissions() & fs::perms::all, fs::perm_options::replace, ec);
    if (ec) {
      errno = ec.value();
      return false;
    }
  }
  if (!replace_file(temp_name_, target_)) return false;
  temp_name_.clear();
  remove_interrupt_cleanup(cleanup_);
  cleanup_ = nullptr;
  return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (2 to 4; no overlong
// forms, no surrogates, nothing past U+10FFFF) and its code point, or 0.
size_t utf8_sequence(const std::string& s, size_t i, uint32_t& code) {
  const auto byte = [&](size_t k) { return i + k < s.size() ? uint32_t(uint8_t(s[i + k])) : 0u; };
  const uint32_t c = byte(0);
  size_t n;
  uint32_t low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    const uint32_t b = byte(k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    code = code << 6 | (b & 0x3F);
  }
  return n;
}

// Characters that, shown, could move the cursor or reorder the text around
// them: the C1 controls and the marks, embeddings, overrides and isolates
// of bidirectional text.
bool hides_text(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string shown_name(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(name.size());
  const auto escape = [&](unsigned char c) {
    s += "\\x";
    s += kHex[c >> 4];
    s += kHex[c & 15];
  };
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      uint32_t code = 0;
      const size_t n = utf8_sequence(name, i, code);
      if (n == 0) {
        escape(c);  // not UTF-8: the byte alone
        ++i;
      } else {
        for (size_t k = 0; k < n; ++k) {
          if (hides_text(code)) {
            escape(static_cast<unsigned char>(name[i + k]));
          } else {
            s += name[i + k];
          }
        }
        i += n;
      }
      continue;
    }
    ++i;
    if (c >= 0x20 && c != 0x7F) {
      s += char(c);
    } else if (c == '\t') {
      s += "\\t";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else {
      escape(c);
    }
  }
  return s;
}

}  // namespace zorvix
