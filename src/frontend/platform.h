// The one place the program reaches the operating system: files, directories,
// temporary files, the console and system error reports. Everything here is
// built on the standard library, so the program also builds on macOS and
// Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zorvix {

// Console. Messages go to standard output; only system error texts go to
// standard error.
void print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void flush_output();
// One character from standard input (EOF when there is none).
int read_console_char();
// "name: <the system's text for errno>" on standard error.
void report_system_error(const char* name);
void report_system_error(const char* name, int error_number);
// Reports the system error, then ends the run with a fatal error that
// carries no message of its own.
[[noreturn]] void fatal_system_error(const char* name);
[[noreturn]] void fatal_system_error(const char* name, int error_number);

// Files. FilePtr closes its stream when it goes away (on a fatal error too).
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// open_file never opens a directory: that fails with EISDIR on every
// platform, as it does on Windows.
std::FILE* open_file(const std::string& path, const char* mode);
// Closes f; false if buffered data could not be written or a write failed
// earlier (errno then tells why).
bool close_file_checked(std::FILE* f);
int64_t file_tell(std::FILE* f);
bool file_seek(std::FILE* f, int64_t offset);
// An anonymous temporary file for update, removed when it is closed.
std::FILE* create_temp_file();

// Directories and paths.
enum class PathKind { missing, broken_link, regular, directory, other };
PathKind path_kind(const std::string& path);
// Size of a regular file, or -1 if it cannot be told.
int64_t file_size(const std::string& path);
// Creates one directory; true only if this call created it.
bool create_directory(const std::string& path);
// The names of a directory's entries, "." and ".." left out, in the order the
// system gives them. False (errno set) if the directory cannot be listed.
bool list_directory(const std::string& path, std::vector<std::string>& names);
// The path with links and "." and ".." resolved; empty if that fails.
std::string canonical_path(const std::string& path);
bool remove_file(const std::string& path);

// A new archive written under a temporary name beside its target and renamed
// into place by commit(). Destroyed uncommitted (a failed run), it removes
// the temporary file, so an older archive of the same name survives and no
// half-written archive is left behind.
class PendingArchive {
 public:
  // Creates the temporary file exclusively, for update ("wb+"). file() is
  // null on failure, with errno telling why.
  explicit PendingArchive(const std::string& target);
  ~PendingArchive();
  PendingArchive(const PendingArchive&) = delete;
  PendingArchive& operator=(const PendingArchive&) = delete;

  std::FILE* file() const { return file_; }
  const std::string& temp_name() const { return temp_name_; }
  // Closes the file and renames it to the target. False if the close or the
  // rename failed (errno set); the temporary file is then removed.
  bool commit();

 private:
  std::string target_;
  std::string temp_name_;
  std::FILE* file_ = nullptr;
};

}  // namespace zorvix
