// What the standard library lacks, on Windows: names opened below a
// directory without following reparse points (links and junctions),
// exclusive creation and renaming that never replaces, files that are only
// opened if they are regular, and the removal of a half-written file when
// the console's break events end the run. Names are UTF-8 inside the program
// and reach the system through its wide-character calls.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_system.h"

namespace zorvix {

// An open directory: a handle that keeps it from being renamed or removed
// while it is held (it is opened without delete sharing), and its full path
// in the \\?\ form, in which the system gives no name a special meaning (no
// device names such as NUL, no trailing dots dropped).
struct OpenDirectory {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;  // empty for the current directory
};

namespace {

OpenDirectory& current_directory() {
  static OpenDirectory current;
  return current;
}

const OpenDirectory& open_of(const Directory& dir) { return *dir.handle(); }

// The C library's errno for the system's last error.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return EINVAL;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

void set_errno_from_system() { errno = errno_of(GetLastError()); }

// UTF-8 to UTF-16; false (EILSEQ) for bytes that are not UTF-8.
bool to_wide(const std::string& s, std::wstring& out) {
  out.clear();
  if (s.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) {
    errno = EILSEQ;
    return false;
  }
  out.resize(size_t(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), out.data(), n);
  return true;
}

std::string to_utf8(const wchar_t* s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

// The full path of `name` right below dir. A name that Windows would read
// as more than one plain component (a separator, a drive or stream colon, a
// wildcard) or cannot store is refused with EINVAL: below a directory only
// plain names are made or opened.
bool path_below(const Directory& dir, const std::string& name, std::wstring& out) {
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return false;
  }
  for (unsigned char c : name) {
    if (c < 32 || std::strchr("<>:\"/\\|?*", c)) {
      errno = EINVAL;
      return false;
    }
  }
  std::wstring wide;
  if (!to_wide(name, wide)) return false;
  const OpenDirectory& d = open_of(dir);
  out = d.path.empty() ? wide : d.path + L"\\" + wide;
  return true;
}

// What an open handle is: a directory, a reparse point, a file on disk or
// something else (a device, a pipe).
enum class HandleKind { file, directory, reparse_point, other };

HandleKind kind_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return HandleKind::other;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return HandleKind::reparse_point;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return HandleKind::directory;
  return HandleKind::file;
}

// A stream on an open handle; closes the handle on failure.
std::FILE* stream_of(HANDLE h, int flags, const char* mode) {
  const int fd = _open_osfhandle(intptr_t(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (!f) {
    const int saved = errno;
    _close(fd);
    errno = saved;
  }
  return f;
}

// Opens path for reading if it is a regular file; reparse points are
// followed only when follow is set.
std::FILE* open_regular(const std::wstring& path, bool follow, bool& not_regular) {
  not_regular = false;
  // Directories open too (backup semantics), so that they are told apart
  // from files that cannot be read.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_system();
    return nullptr;
  }
  if (kind_of(h) != HandleKind::file) {
    not_regular = true;
    CloseHandle(h);
    return nullptr;
  }
  return stream_of(h, _O_RDONLY, "rb");
}

// What the file at path leads to, reparse points followed.
EntryKind kind_followed(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      errno = errno_of(error);
      return EntryKind::unknown;
    }
    // Missing, or a link to nothing.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    errno = ENOENT;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::link
                                                                                                : EntryKind::missing;
  }
  const HandleKind kind = kind_of(h);
  CloseHandle(h);
  return kind == HandleKind::file        ? EntryKind::regular
         : kind == HandleKind::directory ? EntryKind::directory
                                         : EntryKind::other;
}

// The path made absolute, "." and ".." resolved as the system resolves
// them, in the \\?\ form: there it keeps every name as it is (a device
// name such as CON is a file, trailing dots and spaces stay) and may be as
// long as the system allows, past MAX_PATH. False (errno set) on failure.
bool literal_path(const std::string& path, std::wstring& out) {
  std::wstring w;
  if (!to_wide(path, w)) return false;
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  if (w.rfind(L"\\\\?\\", 0) == 0) {
    out = w;
    return true;
  }
  // The full path a name relative to base stands for.
  auto full_of = [](const wchar_t* base, std::wstring& full) {
    const DWORD n = GetFullPathNameW(base, 0, nullptr, nullptr);
    if (n == 0) return false;
    full.assign(n, L'\0');
    const DWORD m = GetFullPathNameW(base, n, full.data(), nullptr);
    if (m == 0 || m >= n) return false;
    full.resize(m);
    return true;
  };
  auto is_drive = [](const std::wstring& p) {
    return p.size() >= 2 && p[1] == L':' && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'));
  };
  std::wstring absolute;
  if (w.rfind(L"\\\\", 0) == 0) {
    absolute = w;  // a share: \\server\share\...
  } else if (is_drive(w) && w.size() >= 3 && w[2] == L'\\') {
    absolute = w;
  } else {
    // Relative to the current directory, to its root (a leading \), or to the
    // current directory of a drive ("C:x"): the system's own answer for the
    // directory part, which holds no name of the user's.
    std::wstring base;
    std::wstring rest;
    if (is_drive(w)) {
      if (!full_of(w.substr(0, 2).c_str(), base)) {
        set_errno_from_system();
        return false;
      }
      rest = w.substr(2);
    } else if (!w.empty() && w[0] == L'\\') {
      if (!full_of(L"\\", base)) {
        set_errno_from_system();
        return false;
      }
      rest = w.substr(1);
    } else {
      if (!full_of(L".", base)) {
        set_errno_from_system();
        return false;
      }
      rest = w;
    }
    if (base.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      base = L"\\\\" + base.substr(8);
    } else if (base.rfind(L"\\\\?\\", 0) == 0) {
      base = base.substr(4);
    }
    absolute = base + L"\\" + rest;
  }
  // The root, "C:" or "UNC\server\share", which ".." never leaves.
  std::wstring root;
  size_t from = 0;
  if (absolute.rfind(L"\\\\", 0) == 0) {
    const size_t server_end = absolute.find(L'\\', 2);
    const size_t share_end = server_end == std::wstring::npos ? server_end : absolute.find(L'\\', server_end + 1);
    root = L"UNC\\" + absolute.substr(2, share_end == std::wstring::npos ? share_end : share_end - 2);
    from = share_end == std::wstring::npos ? absolute.size() : share_end + 1;
  } else {
    root = absolute.substr(0, 2);
    from = 3;
  }
  std::vector<std::wstring> parts;
  while (from < absolute.size()) {
    size_t end = absolute.find(L'\\', from);
    if (end == std::wstring::npos) end = absolute.size();
    const std::wstring part = absolute.substr(from, end - from);
    from = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  out = L"\\\\?\\" + root;
  for (const std::wstring& part : parts) out += L"\\" + part;
  if (parts.empty()) out += L"\\";  // the root directory, not the volume
  return true;
}

bool id_of(HANDLE h, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    set_errno_from_system();
    return false;
  }
  id.volume = info.dwVolumeSerialNumber;
  id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Creates path exclusively for writing (reading too with update). Delete
// sharing lets an interrupt remove it while it is open.
std::FILE* create_new(const std::wstring& path, bool update) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | (update ? GENERIC_READ : 0), FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_system();
    return nullptr;
  }
  std::FILE* f = stream_of(h, update ? _O_RDWR : _O_WRONLY, update ? "wb+" : "wb");
  if (!f) {
    const int saved = errno;
    DeleteFileW(path.c_str());
    errno = saved;
  }
  return f;
}

// The files an interrupt removes. The console's break events are handled on
// a thread of their own; the lock makes a file's creation and registration
// one step for it (InterruptsHeld takes it too, and it may be taken again by
// the thread that holds it).
struct CleanupSlot {
  CRITICAL_SECTION lock;
  std::list<std::wstring> paths;
  CleanupSlot() { InitializeCriticalSection(&lock); }
};

CleanupSlot& cleanup() {
  static CleanupSlot slot;
  return slot;
}

// Nanoseconds since 1970 and the system's 100 ns ticks since 1601.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;
int64_t ns_of_ticks(int64_t ticks) { return (ticks - kTicksTo1970) * 100; }

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      CleanupSlot& slot = cleanup();
      EnterCriticalSection(&slot.lock);
      for (const std::wstring& path : slot.paths) DeleteFileW(path.c_str());
      slot.paths.clear();
      // The lock stays taken until the process ends: a thread that would
      // make a file now waits at its InterruptsHeld and makes none the
      // removal above did not see.
      break;
    }
    default:
      break;
  }
  // Not handled: the system's own handler then ends the process, as the
  // event would have.
  return FALSE;
}

}  // namespace

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

std::FILE* create_temp_file() {
  // The C library's tmpfile() would create it in the root of the drive,
  // which users may not write to: make it in the user's temporary folder,
  // deleted by the system when closed.
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) {
    set_errno_from_system();
    return nullptr;
  }
  std::string name;
  return create_under_temp_name(
      to_utf8(folder) + "zorvix.tmp",
      [](const std::string& path) -> std::FILE* {
        std::wstring wide;
        if (!to_wide(path, wide)) return nullptr;
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
          set_errno_from_system();
          return nullptr;
        }
        return stream_of(h, _O_RDWR, "wb+");
      },
      name);
}

std::FILE* create_new_file(const std::string& path) {
  std::wstring wide;
  if (!to_wide(path, wide)) return nullptr;
  return create_new(wide, true);
}

bool replace_file(const std::string& from, const std::string& to) {
  std::wstring source, target;
  if (!to_wide(from, source) || !to_wide(to, target)) return false;
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  set_errno_from_system();
  return false;
}

bool open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // The C library keeps 0-2 reserved even without a handle; it then holds
    // INVALID_HANDLE_VALUE or -2 for them.
    const intptr_t h = _get_osfhandle(fd);
    if (h != intptr_t(INVALID_HANDLE_VALUE) && h != -2) continue;
    const int opened = _wopen(L"NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      // Also makes the new handle the process's standard one.
      const bool moved = _dup2(opened, fd) == 0;
      _close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  // The names the program prints are UTF-8, as it reads them here.
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

Directory Directory::current() {
  Directory d;
  d.handle_ = &current_directory();
  return d;
}

void Directory::close() {
  if (owned_) {
    CloseHandle(handle_->handle);
    delete handle_;
  }
  handle_ = kNone;
  owned_ = false;
}

namespace {

// Holds the directory at path open and learns its full path. A reparse
// point is followed only when follow is set; without it one fails with
// ELOOP.
bool hold_directory(const std::wstring& path, bool follow, OpenDirectory*& held) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_system();
    return false;
  }
  const HandleKind kind = kind_of(h);
  if (kind != HandleKind::directory) {
    CloseHandle(h);
    errno = kind == HandleKind::reparse_point ? ELOOP : ENOTDIR;
    return false;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, full.data(), DWORD(full.size()), FILE_NAME_NORMALIZED);
    if (n == 0 && path.rfind(L"\\\\?\\", 0) == 0) {
      // Some systems (wine) cannot tell a name past MAX_PATH: a path in the
      // \\?\ form is already a full one and reaches the same directory.
      full = path;
      break;
    }
    if (n == 0) {
      set_errno_from_system();
      CloseHandle(h);
      return false;
    }
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  held = new OpenDirectory{h, full};
  return true;
}

}  // namespace

bool open_directory(const std::string& path, Directory& out) {
  std::wstring wide;
  if (!to_wide(path.empty() ? "." : path, wide)) return false;
  OpenDirectory* held = nullptr;
  if (!hold_directory(wide, true, held)) return false;
  out.adopt(held);
  return true;
}

bool open_subdirectory(const Directory& dir, const std::string& name, Directory& out) {
  std::wstring path;
  if (!path_below(dir, name, path)) return false;
  OpenDirectory* held = nullptr;
  if (!hold_directory(path, false, held)) return false;
  out.adopt(held);
  return true;
}

bool make_subdirectory(const Directory& dir, const std::string& name) {
  std::wstring path;
  if (!path_below(dir, name, path)) return false;
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  set_errno_from_system();
  return false;
}

EntryKind entry_kind(const Directory& dir, const std::string& name) {
  std::wstring path;
  if (!path_below(dir, name, path)) return EntryKind::unknown;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    errno = errno_of(error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::missing : EntryKind::unknown;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

std::FILE* open_regular_below(const Directory& dir, const std::string& name, bool& not_regular) {
  not_regular = false;
  std::wstring path;
  if (!path_below(dir, name, path)) return nullptr;
  return open_regular(path, false, not_regular);
}

std::FILE* open_regular_file(const std::string& path, bool& not_regular) {
  not_regular = false;
  std::wstring wide;
  if (!literal_path(path, wide)) return nullptr;
  return open_regular(wide, true, not_regular);
}

EntryKind input_kind(const std::string& path) {
  std::wstring wide;
  if (!literal_path(path, wide)) return EntryKind::unknown;
  return kind_followed(wide);
}

EntryKind followed_kind(const Directory& dir, const std::string& name) {
  std::wstring path;
  if (!path_below(dir, name, path)) return EntryKind::unknown;
  return kind_followed(path);
}

bool open_input_directory(const std::string& path, Directory& out) {
  std::wstring wide;
  if (!literal_path(path, wide)) return false;
  OpenDirectory* held = nullptr;
  if (!hold_directory(wide, true, held)) return false;
  out.adopt(held);
  return true;
}

bool open_subdirectory_followed(const Directory& dir, const std::string& name, Directory& out) {
  std::wstring path;
  if (!path_below(dir, name, path)) return false;
  OpenDirectory* held = nullptr;
  if (!hold_directory(path, true, held)) return false;
  out.adopt(held);
  return true;
}

std::FILE* open_regular_below_followed(const Directory& dir, const std::string& name, bool& not_regular) {
  not_regular = false;
  std::wstring path;
  if (!path_below(dir, name, path)) return nullptr;
  return open_regular(path, true, not_regular);
}

bool list_entries(const Directory& dir, std::vector<std::string>& names) {
  names.clear();
  const OpenDirectory& d = open_of(dir);
  const std::wstring pattern = (d.path.empty() ? std::wstring(L".") : d.path) + L"\\*";
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return true;  // nothing in it
    errno = errno_of(error);
    return false;
  }
  bool ok = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(to_utf8(name.c_str()));
  } while (FindNextFileW(find, &entry));
  const DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    errno = errno_of(error);
    ok = false;
  }
  FindClose(find);
  return ok;
}

bool directory_id(const Directory& dir, FileId& id) {
  const OpenDirectory& d = open_of(dir);
  if (d.handle == INVALID_HANDLE_VALUE) {
    errno = ENOENT;
    return false;
  }
  return id_of(d.handle, id);
}

bool file_id(std::FILE* f, FileId& id) { return id_of(HANDLE(_get_osfhandle(_fileno(f))), id); }

int64_t open_file_size(std::FILE* f) {
  const int64_t n = _filelengthi64(_fileno(f));
  return n < 0 ? -1 : n;
}

bool has_drive_letters() { return true; }

bool keeps_modes() { return false; }

std::FILE* standard_input() {
  _setmode(_fileno(stdin), _O_BINARY);
  return stdin;
}

bool output_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

RenameResult rename_no_replace(const Directory& dir, const std::string& from, const std::string& to) {
  std::wstring source, target;
  if (!path_below(dir, from, source) || !path_below(dir, to, target)) return RenameResult::failed;
  // Without MOVEFILE_REPLACE_EXISTING the move fails if the name is taken.
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return RenameResult::done;
  const DWORD error = GetLastError();
  errno = errno_of(error);
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? RenameResult::name_taken : RenameResult::failed;
}

bool remove_below(const Directory& dir, const std::string& name) {
  std::wstring path;
  if (!path_below(dir, name, path)) return false;
  if (DeleteFileW(path.c_str())) return true;
  set_errno_from_system();
  return false;
}

void install_interrupt_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  cleanup();  // the slot exists before any event can come
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

// A registration is the list node that holds its path.
struct CleanupEntry {
  std::list<std::wstring>::iterator at;
};

CleanupEntry* add_interrupt_cleanup(const Directory& dir, const std::string& name) {
  std::wstring wide;
  if (!to_wide(name, wide)) return nullptr;
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  const OpenDirectory& d = open_of(dir);
  CleanupSlot& slot = cleanup();
  EnterCriticalSection(&slot.lock);
  slot.paths.push_front(d.path.empty() ? wide : d.path + L"\\" + wide);
  CleanupEntry* e = new CleanupEntry{slot.paths.begin()};
  LeaveCriticalSection(&slot.lock);
  return e;
}

void remove_interrupt_cleanup(CleanupEntry* entry) {
  if (!entry) return;
  CleanupSlot& slot = cleanup();
  EnterCriticalSection(&slot.lock);
  slot.paths.erase(entry->at);
  LeaveCriticalSection(&slot.lock);
  delete entry;
}

bool stamp_file(std::FILE* f, FileStamp& out) {
  HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
  FILE_BASIC_INFO info;
  LARGE_INTEGER size;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) ||
      !GetFileSizeEx(h, &size)) {
    set_errno_from_system();
    return false;
  }
  out.size = size.QuadPart;
  out.mtime_ns = ns_of_ticks(info.LastWriteTime.QuadPart);
  out.ctime_ns = ns_of_ticks(info.ChangeTime.QuadPart);
  out.mode = (info.FileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  return true;
}

uint32_t default_file_mode() { return 0666; }

int64_t regular_stream_length(std::FILE* f) {
  HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
  LARGE_INTEGER size;
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

bool entry_id(const Directory& dir, const std::string& name, FileId& id) {
  std::wstring path;
  if (!path_below(dir, name, path)) return false;
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_system();
    return false;
  }
  const bool ok = id_of(h, id);
  CloseHandle(h);
  return ok;
}

std::FILE* reopen_below(const Directory& dir, const std::string& name, const FileId& id, bool& replaced) {
  replaced = false;
  std::wstring path;
  if (!path_below(dir, name, path)) return nullptr;
  // A reparse point in its place is opened as itself, never followed.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_system();
    return nullptr;
  }
  FileId found;
  if (kind_of(h) != HandleKind::file || !id_of(h, found) || !(found == id)) {
    CloseHandle(h);
    replaced = true;
    return nullptr;
  }
  return stream_of(h, _O_RDONLY, "rb");
}

namespace {

FILETIME filetime_of(int64_t mtime_ns) {
  const int64_t ticks = mtime_ns / 100 + kTicksTo1970;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(uint64_t(ticks) & 0xFFFFFFFF);
  ft.dwHighDateTime = DWORD(uint64_t(ticks) >> 32);
  return ft;
}

// Opens what path names itself, a reparse point not followed, a directory
// too, for the access asked.
HANDLE open_itself(const std::wstring& path, DWORD access) {
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) set_errno_from_system();
  return h;
}

// The directory's own path, "." for the current one.
std::wstring directory_path(const Directory& dir) {
  const OpenDirectory& d = open_of(dir);
  return d.path.empty() ? std::wstring(L".") : d.path;
}

// Opens the entry itself (never what a link leads to), sets its
// modification time and closes it; false with errno set on failure.
bool set_entry_time(const std::wstring& path, int64_t mtime_ns) {
  HANDLE h = open_itself(path, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FILETIME ft = filetime_of(mtime_ns);
  const bool ok = SetFileTime(h, nullptr, nullptr, &ft);
  if (!ok) set_errno_from_system();
  CloseHandle(h);
  return ok;
}

}  // namespace

// Links are not stored from here: the walk leaves them out, never follows
// them.
bool read_link_below(const Directory&, const std::string&, std::string&) {
  errno = ENOSYS;
  return false;
}

bool entry_time_below(const Directory& dir, const std::string& name, int64_t& mtime_ns) {
  std::wstring path;
  if (!path_below(dir, name, path)) return false;
  HANDLE h = open_itself(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO info;
  const bool ok = GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info);
  if (!ok) set_errno_from_system();
  CloseHandle(h);
  if (ok) mtime_ns = ns_of_ticks(info.LastWriteTime.QuadPart);
  return ok;
}

bool make_link_below(const Directory& dir, const std::string& name, const std::string& target, int64_t mtime_ns) {
  std::wstring path;
  if (!path_below(dir, name, path)) return false;
  std::wstring wide_target = to_path(target).wstring();
  for (wchar_t& c : wide_target) {
    if (c == L'/') c = L'\\';
  }
  // Unprivileged where the system allows it (developer mode).
  if (!CreateSymbolicLinkW(path.c_str(), wide_target.c_str(), 0x2)) {
    set_errno_from_system();
    return false;
  }
  return set_entry_time(path, mtime_ns);
}

bool stamp_directory(const Directory& dir, FileStamp& out) {
  HANDLE h = open_itself(directory_path(dir), FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO info;
  const bool ok = GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info);
  if (!ok) set_errno_from_system();
  CloseHandle(h);
  if (!ok) return false;
  out.size = -1;
  out.mtime_ns = ns_of_ticks(info.LastWriteTime.QuadPart);
  out.ctime_ns = ns_of_ticks(info.ChangeTime.QuadPart);
  out.mode = (info.FileAttributes & FILE_ATTRIBUTE_READONLY) ? 0555 : 0755;
  return true;
}

bool restore_directory(const Directory& dir, uint32_t, int64_t mtime_ns) {
  return set_entry_time(directory_path(dir), mtime_ns);
}

bool restore_mode_and_time(std::FILE* f, uint32_t, int64_t mtime_ns) {
  const FILETIME ft = filetime_of(mtime_ns);
  if (SetFileTime(HANDLE(_get_osfhandle(_fileno(f))), nullptr, nullptr, &ft)) return true;
  set_errno_from_system();
  return false;
}

bool restore_read_only(const Directory& dir, const std::string& name, uint32_t mode) {
  if (mode & 0200) return true;
  std::wstring path;
  if (!path_below(dir, name, path)) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
    set_errno_from_system();
    return false;
  }
  return true;
}

InterruptsHeld::InterruptsHeld() {
  (void)saved_;
  EnterCriticalSection(&cleanup().lock);
}

InterruptsHeld::~InterruptsHeld() { LeaveCriticalSection(&cleanup().lock); }

std::filesystem::path to_path(const std::string& s) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::FILE* create_new_below(const Directory& dir, const std::string& name) {
  std::wstring path;
  if (!path_below(dir, name, path)) return nullptr;
  return create_new(path, false);
}

std::FILE* open_file(const std::string& path, const char* mode) {
  std::error_code ec;
  if (!path.empty() && std::filesystem::is_directory(to_path(path), ec)) {
    errno = EISDIR;
    return nullptr;
  }
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(to_path(path).c_str(), wide_mode.c_str());
}

int64_t file_tell(std::FILE* f) { return _ftelli64(f); }

bool file_seek(std::FILE* f, int64_t offset) { return _fseeki64(f, offset, SEEK_SET) == 0; }

namespace {

// Reads or writes n bytes at offset through the file's handle, each call
// saying where: the handle's own position is not relied on.
bool transfer_at(std::FILE* f, int64_t offset, char* p, size_t n, bool writing) {
  HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (n > 0) {
    OVERLAPPED at = {};
    at.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    const DWORD step = n > (DWORD(1) << 30) ? (DWORD(1) << 30) : DWORD(n);
    DWORD done = 0;
    const BOOL ok = writing ? WriteFile(h, p, step, &done, &at) : ReadFile(h, p, step, &done, &at);
    if (!ok) {
      set_errno_from_system();
      return false;
    }
    if (done == 0) {
      errno = EIO;
      return false;
    }
    p += done;
    n -= done;
    offset += done;
  }
  return true;
}

}  // namespace

bool write_file_at(std::FILE* f, int64_t offset, const void* data, size_t n) {
  return transfer_at(f, offset, const_cast<char*>(static_cast<const char*>(data)), n, true);
}

bool read_file_at(std::FILE* f, int64_t offset, void* data, size_t n) {
  return transfer_at(f, offset, static_cast<char*>(data), n, false);
}

int64_t physical_memory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? int64_t(status.ullTotalPhys) : 0;
}

}  // namespace zorvix
