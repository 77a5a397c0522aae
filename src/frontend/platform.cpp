/*
 * Wraps the C streams and std::filesystem for the rest of the program, and keeps half-written
 * output from outliving a run. Console output shares one piece of state, the width of the overlay
 * on screen, which print and the error reports blank before they write. PendingFile and
 * PendingArchive write under a temporary name that is registered for removal on an interrupt. A
 * successful commit renames the file and withdraws the registration; otherwise the destructor
 * removes it. Failures mostly come back as return values, with errno giving the reason.
 */
#include "frontend/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "frontend/fatal_error.h"
#include "frontend/stored_name.h"

namespace zorvix {

namespace fs = std::filesystem;

namespace {

// Names are UTF-8 inside the program; a Windows path keeps them in UTF-16,
// and its narrow form would be the ANSI code page.
fs::path to_path(const std::string& s) {
#if defined(_WIN32)
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
#else
  return fs::path(s);
#endif
}

// Columns of the overlay on screen (print_overlay), blanked before the next
// message.
size_t overlay_columns = 0;

// Relies on print_overlay leaving the cursor at the overlay's first column: the spaces cover the
// text and the backspaces return to where it began.
void blank_overlay() {
  if (overlay_columns == 0) return;
  const std::string blank(overlay_columns, ' ');
  std::fputs((blank + std::string(overlay_columns, '\b')).c_str(), stdout);
  overlay_columns = 0;
}

}  // namespace

void print_overlay(const std::string& text) {
  std::string s = text;
  // A shorter text covers all of the longer one before it.
  if (s.size() < overlay_columns) s.append(overlay_columns - s.size(), ' ');
  // Counted after the padding: "99" following "12345" is written as five columns, so five
  // backspaces bring the cursor back.
  overlay_columns = s.size();
  s.append(s.size(), '\b');
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

void print(const char* format, ...) {
  blank_overlay();
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void flush_output() { std::fflush(stdout); }

int read_console_char() { return std::getchar(); }

// errno is read here, before the other overload writes to the console, since that output could
// change it.
void report_system_error(const char* name) { report_system_error(name, errno); }

void report_system_error(const char* name, int error_number) {
  blank_overlay();
  // Pushes out buffered messages first, so that they appear ahead of the error text when both
  // streams go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", shown_name(name).c_str(), std::strerror(error_number));
}

void fatal_system_error(const char* name) { fatal_system_error(name, errno); }

void fatal_system_error(const char* name, int error_number) {
  report_system_error(name, error_number);
  fatal_error(nullptr);
}

// A failed directory test counts as "not a directory", so the open itself then sets the reason in
// errno.
std::FILE* open_file(const std::string& path, const char* mode) {
  std::error_code ec;
  if (!path.empty() && fs::is_directory(to_path(path), ec)) {
    errno = EISDIR;
    return nullptr;
  }
#if defined(_WIN32)
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(to_path(path).c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// The error flag and errno are taken before fclose, after which the stream is gone and errno may
// differ. An earlier write error with errno 0 is reported as EIO; if fclose itself fails, its own
// errno stands.
bool close_file_checked(std::FILE* f) {
  bool ok = std::ferror(f) == 0;
  int saved = errno;
  if (std::fclose(f) != 0) return false;
  if (!ok && saved == 0) saved = EIO;
  if (!ok) errno = saved;
  return ok;
}

int64_t file_tell(std::FILE* f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return int64_t(ftello(f));
#endif
}

bool file_seek(std::FILE* f, int64_t offset) {
#if defined(_WIN32)
  return _fseeki64(f, offset, SEEK_SET) == 0;
#else
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
#endif
}

#if !defined(_WIN32)
std::FILE* create_temp_file() { return std::tmpfile(); }
#endif

PathKind path_kind(const std::string& path) {
  std::error_code ec;
  // Looks at the path itself without following a link, which is what tells a broken link from a
  // missing path.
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

void Directory::adopt(intptr_t handle) {
  close();
  handle_ = handle;
  owned_ = true;
}

// The source gives up the handle, so its destructor cannot close the one that moved here.
Directory::Directory(Directory&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = kNone;
  other.owned_ = false;
}

Directory& Directory::operator=(Directory&& other) noexcept {
  // Without this test, assigning an object to itself would close its handle and then forget it.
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

// Unless the rename is done, temp_name_ stays set, so discard() still removes the file. A second
// commit under another name is possible, as close() succeeds when no stream is left.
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
  // Removed before its registration is withdrawn, so an interrupt in between still knows of the
  // file. The stream is closed earlier because Windows may refuse to remove an open file.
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
  // With the name cleared, discard() leaves the file alone; from here only the returned entry
  // tracks it.
  temp_name_.clear();
  return kept;
}

std::string temp_suffix() {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 pick(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           uint32_t(std::random_device{}()));
  std::string s;
  for (int i = 0; i < 6; ++i) s += kDigits[pick() % 36];
  return s;
}

namespace {

// The longest name one folder entry may have on the common file systems.
constexpr size_t kMaxEntryName = 255;

// target + ".tmp" + suffix, its last component cut short where a long
// (but legal) archive name would make it longer than an entry may be.
std::string temp_archive_name(const std::string& target, const std::string& suffix) {
  size_t base = target.size();
  while (base > 0 && !is_path_separator(target[base - 1])) --base;
  std::string stem = target.substr(base);
  // The 4 is the length of ".tmp": with a six-character suffix, 245 bytes remain for the stem.
  const size_t room = kMaxEntryName - 4 - suffix.size();
  if (stem.size() > room) {
    stem.resize(room);
    // Not inside a UTF-8 sequence.
    while (!stem.empty() && (uint8_t(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    // The loop has removed the trailing continuation bytes, so their lead byte goes too. A last
    // character that happened to fit whole is dropped as well; an ASCII ending stays.
    if (!stem.empty() && uint8_t(stem.back()) >= 0xC0) stem.pop_back();
  }
  return target.substr(0, base) + stem + ".tmp" + suffix;
}

}  // namespace

PendingArchive::PendingArchive(const std::string& target) : target_(target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_archive_name(target, temp_suffix());
    // Held across creation and registration, so no interrupt can fall between them and leave an
    // unregistered file.
    InterruptsHeld held;
    file_ = create_new_file(name);
    if (file_) {
      temp_name_ = name;
      cleanup_ = add_interrupt_cleanup(Directory::current(), temp_name_);
      return;
    }
    // Only a name already taken is worth another try; other errors leave file_ null for the caller
    // to see.
    if (errno != EEXIST) return;
  }
}

PendingArchive::~PendingArchive() {
  if (file_) std::fclose(file_);
  if (!temp_name_.empty()) {
    remove_file(temp_name_);
    remove_interrupt_cleanup(cleanup_);
  }
}

// Needs a non-null file(). On each failure temp_name_ stays set, so the destructor removes the
// temporary file.
bool PendingArchive::commit() {
  std::FILE* f = file_;
  file_ = nullptr;
  if (!close_file_checked(f)) return false;
  std::error_code ec;
  // A re-created archive keeps the access rights of the one it replaces.
  fs::file_status old = fs::status(to_path(target_), ec);
  if (!ec && fs::is_regular_file(old)) {
    // Done before the rename, so the archive never stands under its final name with other rights.
    // The mask keeps only the read, write and execute bits.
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

}  // namespace zorvix
