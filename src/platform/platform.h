// The one place the program reaches the operating system: files, directories,
// temporary files, the console, interrupts and system error reports. The
// parts the standard library offers live in platform.cpp; what it lacks
// (opening below a directory without following links, exclusive and
// no-replace creation, signal clean-up) lives in one file per system family,
// platform_posix.cpp and platform_windows.cpp, behind the same declarations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zorvix {

// Opens each of the standard descriptors 0-2 that the process was started
// without on the null device ("/dev/null", "NUL"), so that no file opened
// later takes one of their numbers and receives what is meant for the
// console. False if one cannot be opened: nothing may be opened then.
bool open_standard_streams();

// The command line, the program's name first, as UTF-8 (Windows hands it
// over in the wide form; there the console is also set to show UTF-8).
std::vector<std::string> program_arguments(int argc, char** argv);

// Console. Messages go to standard output; lines that report a problem (a
// file left out, refused or damaged, a system error) go to standard error,
// so that a run whose standard output is kept in a log still shows them.
void print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void print_problem(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The name as messages show it, so that a name cannot move the cursor,
// reorder the text or hide other lines: control bytes (0x00-0x1F, 0x7F)
// written as \t, \n, \r or \xHH; the bytes of C1 controls and of the
// bidirectional marks, embeddings, overrides and isolates, and every byte
// that is not part of well-formed UTF-8, as \xHH; all else as it is.
std::string shown_name(const std::string& name);
void flush_output();
// Whether a write to standard output, or to standard error, failed during
// the run (a full disk, a pipe whose reader is gone): what it said is lost.
// flush_output() first, to see the last of it.
bool output_lost();
bool problems_lost();
// Whether standard output is a terminal (a person watches it).
bool output_is_terminal();
// Shows text (one line's worth of ASCII) at the cursor and moves the cursor
// back to where the text starts, so that the next overlay or message
// replaces it; the next print() first blanks what is left of it.
void print_overlay(const std::string& text);
// One character from standard input (EOF when there is none).
int read_console_char();
// "name: <the system's text for errno>" on standard error, the name shown
// as shown_name() shows it.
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
// Opens path (following links) for reading only if it is a regular file,
// without waiting on a FIFO put in its place. Null on failure; not_regular
// then tells a FIFO, device or directory from a system error (errno). Paths
// are opened as the gathering functions below open them: past the system's
// path limit too, and on Windows in the \\?\ form.
std::FILE* open_regular_file(const std::string& path, bool& not_regular);
// Closes f; false if buffered data could not be written or a write failed
// earlier (errno then tells why).
bool close_file_checked(std::FILE* f);
// Position in f, or -1 (errno set) when it cannot be told, as on a pipe.
int64_t file_tell(std::FILE* f);
// False (errno set) when f cannot be positioned there.
bool file_seek(std::FILE* f, int64_t offset);
// Writes or reads n bytes at offset in f's file, leaving its stream
// position alone, so that threads may each write their own part of one file
// at once; not to be mixed with buffered writes through f itself. False
// (errno set) if not all of them could be.
bool write_file_at(std::FILE* f, int64_t offset, const void* data, size_t n);
bool read_file_at(std::FILE* f, int64_t offset, void* data, size_t n);
// The physical memory the process may use, in bytes: the machine's, or the
// limit of its control group when that is lower; 0 when it cannot be told.
int64_t physical_memory();
// An anonymous temporary file for update, removed when it is closed.
std::FILE* create_temp_file();
// Creates path for update ("wb+"), failing with EEXIST rather than opening a
// file (or link) that is already there.
std::FILE* create_new_file(const std::string& path);
// Gives the file `from` the name `to` in one step, replacing a file of that
// name. False (errno set) on failure.
bool replace_file(const std::string& from, const std::string& to);

// What is recorded of an open file: its size, modification and change times
// (nanoseconds since 1970) and permission bits (the rwx bits; on Windows
// 0644, or 0444 for a read-only file). False (errno set) if that fails.
struct FileStamp {
  int64_t size = -1;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  uint32_t mode = 0644;
};
bool stamp_file(std::FILE* f, FileStamp& out);
// The length of f when it is a regular file (which can be read from its
// end), otherwise -1: a pipe, a terminal, a device.
int64_t regular_stream_length(std::FILE* f);

// Directories and paths.
enum class PathKind { missing, broken_link, regular, directory, other };
PathKind path_kind(const std::string& path);
// Size of a regular file, or -1 if it cannot be told.
int64_t file_size(const std::string& path);
// Creates one directory; true only if this call created it.
bool create_directory(const std::string& path);
bool remove_file(const std::string& path);
// True for a character that separates path components here ("/", and on
// Windows "\" too).
bool is_path_separator(char c);

// A file's identity: two open files are the same file exactly when their
// identities are equal.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
};
// What the system holds a directory by: a descriptor on POSIX systems; on
// Windows a handle kept with the directory's full path, which the system
// file allocates.
#if defined(_WIN32)
struct OpenDirectory;
using DirectoryHandle = OpenDirectory*;
#else
using DirectoryHandle = int;
#endif

// A directory held open, so that names below it are reached from it and not
// through a path that could change meanwhile: a link put on the way later
// cannot redirect what is written below it.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The current directory; never closed.
  static Directory current();
  bool is_open() const { return handle_ != kNone; }

  DirectoryHandle handle() const { return handle_; }

 private:
  friend bool open_directory(const std::string& path, Directory& out);
  friend bool open_subdirectory(const Directory& dir, const std::string& name, Directory& out);
  friend bool open_input_directory(const std::string& path, Directory& out);
  friend bool open_subdirectory_followed(const Directory& dir, const std::string& name, Directory& out);
#if defined(_WIN32)
  static constexpr DirectoryHandle kNone = nullptr;
#else
  static constexpr DirectoryHandle kNone = -1;
#endif
  void close();
  // Closes what this held and takes ownership of handle.
  void adopt(DirectoryHandle handle);

  DirectoryHandle handle_ = kNone;
  bool owned_ = false;
};

// Opens path as a directory, following links: the user's own target.
// False (errno set) if that fails.
bool open_directory(const std::string& path, Directory& out);
// Opens the directory `name` right below dir, never through a link. False
// (errno set) if it is missing, is not a directory, or is a link.
bool open_subdirectory(const Directory& dir, const std::string& name, Directory& out);
// Creates the directory `name` right below dir; true only if this call
// created it.
bool make_subdirectory(const Directory& dir, const std::string& name);

// What `name` right below dir is, a link not followed. `unknown` when that
// cannot be told (errno set).
enum class EntryKind { missing, regular, directory, link, other, unknown };
EntryKind entry_kind(const Directory& dir, const std::string& name);

// Opens the regular file `name` right below dir for reading, never through a
// link and without waiting on a FIFO. Null on failure; not_regular then
// tells a link, FIFO, device or directory from a system error (errno).
std::FILE* open_regular_below(const Directory& dir, const std::string& name, bool& not_regular);

// What `name` right below dir is, never through a link: the file the name
// holds now, to be compared with one written there before. False (errno
// set) if that cannot be told.
bool entry_id(const Directory& dir, const std::string& name, FileId& id);

// Symbolic links, as a tree holds them: never followed here.
// The target text of the link `name` right below dir. False (errno set) if
// it is not a link or cannot be read (on Windows: always, ENOSYS).
bool read_link_below(const Directory& dir, const std::string& name, std::string& target);
// The modification time of the entry `name` right below dir itself, a link
// not followed. False (errno set) on failure.
bool entry_time_below(const Directory& dir, const std::string& name, int64_t& mtime_ns);
// Makes the link `name` right below dir, holding target, never replacing
// anything there; then gives the link itself the time mtime_ns. False
// (errno set; EEXIST when the name is taken) on failure.
bool make_link_below(const Directory& dir, const std::string& name, const std::string& target, int64_t mtime_ns);

// Folders. What is recorded of an open directory (its mode and time), and
// a directory given its mode (& ~umask, never beyond rwx) and time back
// through its handle, not its name. False (errno set) on failure; on
// Windows only the time is set.
bool stamp_directory(const Directory& dir, FileStamp& out);
bool restore_directory(const Directory& dir, uint32_t mode, int64_t mtime_ns);
// Opens `name` right below dir for reading, never through a link, only when
// it is still the file `id` (the one written there): null otherwise, with
// `replaced` set when another file (or a link, or anything else) took its
// place, or errno when it cannot be opened. The stream also lets its mode
// and time be set (restore_mode_and_time).
std::FILE* reopen_below(const Directory& dir, const std::string& name, const FileId& id, bool& replaced);
// Gives the open file f the permission bits mode & ~umask (never a set-id or
// sticky bit) and the modification time mtime_ns, through the open file
// itself. On Windows only the time (see restore_read_only). False (errno
// set) if that fails.
bool restore_mode_and_time(std::FILE* f, uint32_t mode, int64_t mtime_ns);
// On Windows a read-only flag would keep the clean-up from removing a file,
// so restore_read_only() sets it after the rename, from the stored mode.
bool restore_read_only(const Directory& dir, const std::string& name, uint32_t mode);
// The permission bits a new file gets when no mode is stored: 0666 & ~umask.
uint32_t default_file_mode();
// Gathering input. The path of a command-line argument is opened as given;
// what lies below it is reached from the folders held open on the way, so a
// tree deeper than the system's path limit is still read. On POSIX a path at
// or past that limit is opened a part at a time; on Windows every path is
// opened in the \\?\ form (made absolute, "." and ".." resolved as the
// system resolves them), in which no name is a device and trailing dots stay.
// Links are followed: the walk guards against loops by the folders' identity.

bool directory_id(const Directory& dir, FileId& id);
bool file_id(std::FILE* f, FileId& id);
// The size of an open regular file, or -1 (errno set).
int64_t open_file_size(std::FILE* f);

// What path leads to, links followed: `link` for a link to nothing,
// `unknown` when that cannot be told (errno set).
EntryKind input_kind(const std::string& path);
// What `name` right below dir leads to, links followed, as input_kind.
EntryKind followed_kind(const Directory& dir, const std::string& name);
// Opens path as a directory, following links. False (errno set) on failure.
bool open_input_directory(const std::string& path, Directory& out);
// Opens the directory `name` right below dir, following links.
bool open_subdirectory_followed(const Directory& dir, const std::string& name, Directory& out);
// Opens the regular file `name` right below dir for reading, following
// links, as open_regular_file does.
std::FILE* open_regular_below_followed(const Directory& dir, const std::string& name, bool& not_regular);
// The names of the entries of dir, "." and ".." left out, in the order the
// system gives them. False (errno set) if it cannot be listed.
bool list_entries(const Directory& dir, std::vector<std::string>& names);
// True where a path may start with a drive ("C:file"), as on Windows.
bool has_drive_letters();
// True where files keep the rwx bits of user, group and others (not on
// Windows, where only the read-only flag is kept).
bool keeps_modes();
// Standard input as a binary stream (the archive named "-").
std::FILE* standard_input();

enum class RenameResult { done, name_taken, failed };
// Gives the file `from` below dir the name `to`, never replacing a file that
// has that name: name_taken then, and `from` is left as it was.
RenameResult rename_no_replace(const Directory& dir, const std::string& from, const std::string& to);
bool remove_below(const Directory& dir, const std::string& name);

// Interrupts. After install_interrupt_cleanup, the signals that end a run
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF,
// SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ; on Windows the console's break events)
// remove every file registered as unfinished and then end the process as that
// signal would have. Signals the process was started with ignored stay
// ignored.
void install_interrupt_cleanup();
// A registration of one file an interrupt removes: `name` below dir (a
// relative path of several components is allowed). Its text is copied into
// storage of its own, so the handler allocates nothing; any number may be
// registered at once, and none holds a file descriptor. Null if the name
// could not be registered (too long for the system).
struct CleanupEntry;
CleanupEntry* add_interrupt_cleanup(const Directory& dir, const std::string& name);
// Forgets a registration (null is ignored).
void remove_interrupt_cleanup(CleanupEntry* entry);
// Holds the interrupt signals back in this thread while it lives, so that a
// file and its registration are made as one step.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  unsigned char saved_[128];  // the previous signal mask
};

// A new file created under a fresh temporary name below a directory,
// exclusively and never through a link, and registered for removal on an
// interrupt. commit() gives it its final name without replacing anything;
// destroyed uncommitted, it removes the temporary file.
class PendingFile {
 public:
  // file() is null on failure, errno telling why. The temporary name is
  // prefix followed by six random characters.
  PendingFile(const Directory& dir, const std::string& prefix);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* file() const { return file_; }
  const std::string& temp_name() const { return temp_name_; }
  // The file made, as it was when it was created: what may be named later.
  const FileId& id() const { return id_; }
  // Closes the file; false (errno set) if its data could not be written.
  bool close();
  // Closes the file if still open and gives it the name `name` below the
  // directory. Unless that is done, the temporary file is removed.
  RenameResult commit(const std::string& name);
  // Closes and removes the temporary file.
  void discard();
  // Once closed: leaves the temporary file in place for the caller to name
  // or remove later, registered for removal on an interrupt as `path` below
  // `root` (so that the file's own directory need not stay open). Returns
  // that registration.
  CleanupEntry* keep(const Directory& root, const std::string& path);

 private:
  const Directory& dir_;
  std::string temp_name_;
  std::FILE* file_ = nullptr;
  FileId id_;
  CleanupEntry* cleanup_ = nullptr;
};

// A new archive written under a temporary name beside its target and renamed
// into place by commit(), taking the mode of the archive it replaces.
// Destroyed uncommitted (a failed run), it removes the temporary file, so an
// older archive of the same name survives and no half-written archive is
// left behind; an interrupt removes it too.
class PendingArchive {
 public:
  // Creates the temporary file exclusively, for update ("wb+"). file() is
  // null on failure, with errno telling why.
  explicit PendingArchive(const std::string& target);
  ~PendingArchive();
  PendingArchive(const PendingArchive&) = delete;
  PendingArchive& operator=(const PendingArchive&) = delete;

  std::FILE* file() const { return file_; }
  // Closes the file and renames it to the target. False if the close or the
  // rename failed (errno set); the temporary file is then removed.
  bool commit();

 private:
  std::string target_;
  std::string temp_name_;
  std::FILE* file_ = nullptr;
  CleanupEntry* cleanup_ = nullptr;
};

}  // namespace zorvix
