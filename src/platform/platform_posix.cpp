// What the standard library lacks, on POSIX systems: names opened below a
// directory without following links, exclusive creation and renaming that
// never replaces, files that are only opened if they are regular, and the
// removal of a half-written file when a signal ends the run.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_system.h"

namespace zorvix {

namespace {

int fd_of(const Directory& dir) { return dir.handle(); }

// The process's umask, read once: reading it means setting it.
mode_t process_umask() {
  static const mode_t mask = [] {
    mode_t m = umask(022);
    umask(m);
    return m;
  }();
  return mask;
}

const int kInterruptSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterruptSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

// A file an interrupt removes. The handler may only make async-signal-safe
// calls, so each name lives in a node of its own, copied in beforehand. The
// nodes form a list that only a thread holding the signals back changes;
// forgotten nodes are kept for reuse, never freed, so the handler never
// follows a pointer into freed memory.
struct CleanupEntry {
  std::atomic<CleanupEntry*> next{nullptr};
  std::atomic<int> armed{0};
  int dir = AT_FDCWD;
  char name[PATH_MAX] = {};
};

namespace {

std::atomic<CleanupEntry*> cleanup_list{nullptr};
CleanupEntry* cleanup_spare = nullptr;  // forgotten nodes, linked through next
// Held by a thread that changes the list, with the signals held back in
// that thread; a handler running on another thread only reads the list.
std::mutex cleanup_lock;

// The handler runs on whichever thread does not hold the signals back, so
// another thread may be between creating a file and registering it. The
// two sides meet through these counters (sequentially consistent): a thread
// entering a held section counts itself in and then looks at `dying`; the
// handler sets `dying` and then waits for the count to fall to zero. Either
// the thread sees `dying` and creates nothing more, or the handler sees it
// inside and waits until its file is registered.
std::atomic<int> dying{0};
std::atomic<int> holding{0};
thread_local int hold_depth = 0;  // held sections of this thread, nested

// How long the handler waits for held sections to end: each is a file's
// creation and its registration, so only a stalled file system takes long.
constexpr int kHeldWaitSteps = 5000;
constexpr long kHeldWaitStepNs = 1000000;

extern "C" void on_interrupt(int sig) {
  dying.store(1);
  for (int step = 0; step < kHeldWaitSteps && holding.load() > 0; ++step) {
    struct timespec pause_for = {0, kHeldWaitStepNs};
    nanosleep(&pause_for, nullptr);
  }
  for (CleanupEntry* e = cleanup_list.load(); e; e = e->next.load()) {
    if (e->armed.load()) unlinkat(e->dir, e->name, 0);
  }
  // End as the signal would have: with the default action restored, the
  // signal raised here is delivered as soon as this handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Opens a file descriptor as a stream for reading; closes it on failure.
std::FILE* read_stream(int fd) {
  // The descriptor was opened without blocking, in case it was a FIFO; a
  // regular file reads the same either way, but keep the usual mode.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return f;
}

// Keeps fd only if it is a regular file.
std::FILE* regular_stream(int fd, bool& not_regular) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    not_regular = true;
    ::close(fd);
    return nullptr;
  }
  return read_stream(fd);
}

// A file descriptor closed when it goes away.
struct HeldFd {
  int fd = AT_FDCWD;
  HeldFd() = default;
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  ~HeldFd() { reset(AT_FDCWD); }
  void reset(int other) {
    if (fd >= 0) ::close(fd);
    fd = other;
  }
};

#if defined(O_PATH)
constexpr int kSearchOnly = O_PATH;  // needs only the right to pass through
#elif defined(O_SEARCH)
constexpr int kSearchOnly = O_SEARCH;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif

// Splits a path at or past PATH_MAX, which the system refuses whole: holds
// the folder that a leading part of it names in base and leaves the rest,
// short enough to open from there, in rest. Each part is resolved as the
// system resolves the whole path, links and ".." alike. A shorter path is
// left whole, to be opened from the current directory.
bool reach(const std::string& path, HeldFd& base, std::string& rest) {
  size_t from = 0;
  while (path.size() - from >= PATH_MAX) {
    const size_t cut = path.rfind('/', from + PATH_MAX - 2);
    if (cut == std::string::npos || cut < from) {
      errno = ENAMETOOLONG;  // one name alone is too long
      return false;
    }
    // "/" starts an absolute path; an empty part between two slashes is "."
    const std::string part = cut > from ? path.substr(from, cut - from) : from == 0 ? "/" : ".";
    const int fd = openat(base.fd, part.c_str(), kSearchOnly | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    base.reset(fd);
    from = cut + 1;
  }
  rest = path.substr(from);
  return true;
}

EntryKind kind_at(int dir, const char* name) {
  struct stat st;
  if (fstatat(dir, name, &st, 0) != 0) {
    if (errno != ENOENT) return EntryKind::unknown;
    // Missing, or a link to nothing.
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return EntryKind::link;
    errno = ENOENT;
    return EntryKind::missing;
  }
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

// A regular file named `name` from dir, links followed.
std::FILE* open_regular_at(int dir, const char* name, bool& not_regular) {
  not_regular = false;
  struct stat st;
  if (fstatat(dir, name, &st, 0) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    not_regular = true;
    return nullptr;
  }
  // Checked again on the open file: the name may have been replaced since.
  int fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return regular_stream(fd, not_regular);
}

// The times futimens and utimensat take: the access time left as it is,
// the modification time set to ns (nanoseconds since 1970).
struct NewTimes {
  struct timespec t[2];
  explicit NewTimes(int64_t ns) {
    int64_t sec = ns / 1000000000;
    int64_t nsec = ns % 1000000000;
    if (nsec < 0) {
      nsec += 1000000000;
      --sec;
    }
    t[0].tv_sec = 0;
    t[0].tv_nsec = UTIME_OMIT;
    t[1].tv_sec = time_t(sec);
    t[1].tv_nsec = long(nsec);
  }
};

// A stat's modification and change times, in nanoseconds since 1970.
int64_t mtime_of(const struct stat& st) {
#if defined(__APPLE__)
  return int64_t(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

int64_t ctime_of(const struct stat& st) {
#if defined(__APPLE__)
  return int64_t(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
#else
  return int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
}

bool id_of(int fd, FileId& id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  id.volume = uint64_t(st.st_dev);
  id.index = uint64_t(st.st_ino);
  return true;
}

}  // namespace

bool is_path_separator(char c) { return c == '/'; }

std::FILE* create_new_file(const std::string& path) {
  // "x": fail rather than reuse a file that exists (C11 exclusive mode).
  return std::fopen(path.c_str(), "wb+x");
}

bool replace_file(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, the ones below it being open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Directory Directory::current() {
  Directory d;
  d.handle_ = AT_FDCWD;
  return d;
}

void Directory::close() {
  if (owned_) ::close(int(handle_));
  handle_ = kNone;
  owned_ = false;
}

bool open_directory(const std::string& path, Directory& out) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  out.adopt(fd);
  return true;
}

bool open_subdirectory(const Directory& dir, const std::string& name, Directory& out) {
  int fd = openat(fd_of(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  out.adopt(fd);
  return true;
}

bool make_subdirectory(const Directory& dir, const std::string& name) {
  return mkdirat(fd_of(dir), name.c_str(), 0777) == 0;
}

EntryKind entry_kind(const Directory& dir, const std::string& name) {
  struct stat st;
  if (fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? EntryKind::missing : EntryKind::unknown;
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

std::FILE* open_regular_below(const Directory& dir, const std::string& name, bool& not_regular) {
  not_regular = false;
  int fd = openat(fd_of(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    not_regular = errno == ELOOP;  // the name is a link
    return nullptr;
  }
  return regular_stream(fd, not_regular);
}

std::FILE* open_regular_file(const std::string& path, bool& not_regular) {
  not_regular = false;
  HeldFd base;
  std::string rest;
  if (!reach(path, base, rest)) return nullptr;
  return open_regular_at(base.fd, rest.c_str(), not_regular);
}

EntryKind input_kind(const std::string& path) {
  HeldFd base;
  std::string rest;
  if (!reach(path, base, rest)) return EntryKind::unknown;
  return kind_at(base.fd, rest.c_str());
}

EntryKind followed_kind(const Directory& dir, const std::string& name) { return kind_at(fd_of(dir), name.c_str()); }

bool open_input_directory(const std::string& path, Directory& out) {
  HeldFd base;
  std::string rest;
  if (!reach(path, base, rest)) return false;
  int fd = openat(base.fd, rest.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  out.adopt(fd);
  return true;
}

bool open_subdirectory_followed(const Directory& dir, const std::string& name, Directory& out) {
  int fd = openat(fd_of(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  out.adopt(fd);
  return true;
}

std::FILE* open_regular_below_followed(const Directory& dir, const std::string& name, bool& not_regular) {
  return open_regular_at(fd_of(dir), name.c_str(), not_regular);
}

bool list_entries(const Directory& dir, std::vector<std::string>& names) {
  names.clear();
  // A copy of the descriptor, which closedir() closes. (Opening "." below
  // dir would need the right to enter it, which listing does not.)
  const int fd = fcntl(fd_of(dir), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (!d) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  rewinddir(d);
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  const int error = errno;
  closedir(d);
  errno = error;
  return error == 0;
}

bool directory_id(const Directory& dir, FileId& id) {
  if (fd_of(dir) == AT_FDCWD) {
    HeldFd here;
    here.reset(::open(".", kSearchOnly | O_DIRECTORY | O_CLOEXEC));
    return here.fd >= 0 && id_of(here.fd, id);
  }
  return id_of(fd_of(dir), id);
}

bool file_id(std::FILE* f, FileId& id) { return id_of(fileno(f), id); }

int64_t open_file_size(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool has_drive_letters() { return false; }

bool keeps_modes() { return true; }

std::FILE* standard_input() { return stdin; }

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

RenameResult rename_no_replace(const Directory& dir, const std::string& from, const std::string& to) {
  const int fd = fd_of(dir);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return RenameResult::done;
  if (errno == EEXIST) return RenameResult::name_taken;
  // Other errors than "this file system cannot do it" are final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return RenameResult::failed;
#endif
  // A hard link never replaces a file either.
  if (linkat(fd, from.c_str(), fd, to.c_str(), 0) == 0) {
    unlinkat(fd, from.c_str(), 0);
    return RenameResult::done;
  }
  if (errno == EEXIST) return RenameResult::name_taken;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return RenameResult::failed;
  // A file system without hard links: check, then rename. Only a file made
  // in the moment between the two can be replaced.
  struct stat st;
  if (fstatat(fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return RenameResult::name_taken;
  if (errno != ENOENT) return RenameResult::failed;
  return renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? RenameResult::done : RenameResult::failed;
}

bool remove_below(const Directory& dir, const std::string& name) { return unlinkat(fd_of(dir), name.c_str(), 0) == 0; }

bool read_link_below(const Directory& dir, const std::string& name, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlinkat(fd_of(dir), name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (size_t(n) < buffer.size()) {
      target.assign(buffer.data(), size_t(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);  // it may have been cut short
  }
}

bool entry_time_below(const Directory& dir, const std::string& name, int64_t& mtime_ns) {
  struct stat st;
  if (fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  mtime_ns = mtime_of(st);
  return true;
}

bool make_link_below(const Directory& dir, const std::string& name, const std::string& target, int64_t mtime_ns) {
  if (symlinkat(target.c_str(), fd_of(dir), name.c_str()) != 0) return false;
  const NewTimes times(mtime_ns);
  return utimensat(fd_of(dir), name.c_str(), times.t, AT_SYMLINK_NOFOLLOW) == 0;
}

// The current directory is held by no descriptor of its own: it is "."
// from it.
bool stamp_directory(const Directory& dir, FileStamp& out) {
  struct stat st;
  if (fstatat(fd_of(dir), ".", &st, 0) != 0) return false;
  out.size = -1;
  out.mtime_ns = mtime_of(st);
  out.ctime_ns = ctime_of(st);
  out.mode = uint32_t(st.st_mode) & 0777;
  return true;
}

bool restore_directory(const Directory& dir, uint32_t mode, int64_t mtime_ns) {
  const mode_t bits = mode_t(mode & 0777 & ~uint32_t(process_umask()));
  if (fd_of(dir) == AT_FDCWD ? fchmodat(AT_FDCWD, ".", bits, 0) != 0 : fchmod(fd_of(dir), bits) != 0) return false;
  const NewTimes times(mtime_ns);
  return fd_of(dir) == AT_FDCWD ? utimensat(AT_FDCWD, ".", times.t, 0) == 0 : futimens(fd_of(dir), times.t) == 0;
}

void install_interrupt_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  process_umask();  // read while no other thread can create a file
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  action.sa_mask = interrupt_set();  // one clean-up at a time
  for (int sig : kInterruptSignals) {
    struct sigaction old;
    // Leave alone what the process was given: an ignored signal (nohup, a
    // background job) and a handler of the program that embeds this code.
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    sigaction(sig, &action, nullptr);
  }
}

CleanupEntry* add_interrupt_cleanup(const Directory& dir, const std::string& name) {
  if (name.size() >= sizeof(CleanupEntry::name)) return nullptr;
  InterruptsHeld held;
  std::lock_guard<std::mutex> hold(cleanup_lock);
  CleanupEntry* e = cleanup_spare;
  if (e) {
    cleanup_spare = e->next.load();
  } else {
    e = new CleanupEntry;
  }
  std::memcpy(e->name, name.c_str(), name.size() + 1);
  e->dir = fd_of(dir);
  e->armed.store(1);
  e->next.store(cleanup_list.load());
  cleanup_list.store(e);
  return e;
}

void remove_interrupt_cleanup(CleanupEntry* entry) {
  if (!entry) return;
  InterruptsHeld held;
  std::lock_guard<std::mutex> hold(cleanup_lock);
  entry->armed.store(0);
  // Unlinked from the list; the handler may still be reading it, so its
  // own next pointer stays until it is reused.
  CleanupEntry* prev = nullptr;
  for (CleanupEntry* e = cleanup_list.load(); e; prev = e, e = e->next.load()) {
    if (e != entry) continue;
    if (prev) {
      prev->next.store(e->next.load());
    } else {
      cleanup_list.store(e->next.load());
    }
    break;
  }
  entry->next.store(cleanup_spare);
  cleanup_spare = entry;
}

bool stamp_file(std::FILE* f, FileStamp& out) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return false;
  out.size = int64_t(st.st_size);
  out.mtime_ns = mtime_of(st);
  out.ctime_ns = ctime_of(st);
  out.mode = uint32_t(st.st_mode) & 0777;
  return true;
}

int64_t regular_stream_length(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

uint32_t default_file_mode() { return 0666 & ~uint32_t(process_umask()); }

bool entry_id(const Directory& dir, const std::string& name, FileId& id) {
  struct stat st;
  if (fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  id.volume = uint64_t(st.st_dev);
  id.index = uint64_t(st.st_ino);
  return true;
}

std::FILE* reopen_below(const Directory& dir, const std::string& name, const FileId& id, bool& replaced) {
  replaced = false;
  const int fd = openat(fd_of(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A link in its place cannot be opened this way.
    if (errno == ELOOP) replaced = true;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_dev) != id.volume ||
      uint64_t(st.st_ino) != id.index) {
    const int error = errno;
    ::close(fd);
    replaced = true;
    errno = error;
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

bool restore_mode_and_time(std::FILE* f, uint32_t mode, int64_t mtime_ns) {
  const int fd = fileno(f);
  if (fchmod(fd, mode_t(mode & 0777 & ~uint32_t(process_umask()))) != 0) return false;
  const NewTimes times(mtime_ns);
  return futimens(fd, times.t) == 0;
}

bool restore_read_only(const Directory&, const std::string&, uint32_t) { return true; }

static_assert(sizeof(sigset_t) <= 128, "InterruptsHeld keeps the signal mask in 128 bytes");

InterruptsHeld::InterruptsHeld() {
  sigset_t set = interrupt_set();
  sigset_t old;
  sigemptyset(&old);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::memcpy(saved_, &old, sizeof old);
  if (hold_depth++ > 0) return;
  holding.fetch_add(1);
  if (dying.load()) {
    // An interrupt is removing the registered files on another thread and
    // ends the process: make nothing it would not find.
    holding.fetch_sub(1);
    for (;;) pause();
  }
}

InterruptsHeld::~InterruptsHeld() {
  if (--hold_depth == 0) holding.fetch_sub(1);
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::filesystem::path to_path(const std::string& s) { return std::filesystem::path(s); }

std::FILE* create_new_below(const Directory& dir, const std::string& name) {
  int fd = openat(fd_of(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    int saved = errno;
    ::close(fd);
    unlinkat(fd_of(dir), name.c_str(), 0);
    errno = saved;
  }
  return f;
}

std::FILE* open_file(const std::string& path, const char* mode) {
  std::error_code ec;
  if (!path.empty() && std::filesystem::is_directory(to_path(path), ec)) {
    errno = EISDIR;
    return nullptr;
  }
  return std::fopen(path.c_str(), mode);
}

int64_t file_tell(std::FILE* f) { return int64_t(ftello(f)); }

bool file_seek(std::FILE* f, int64_t offset) { return fseeko(f, off_t(offset), SEEK_SET) == 0; }

std::FILE* create_temp_file() { return std::tmpfile(); }

namespace {

// The whole of n bytes at the offset, by pread or pwrite, each of which may
// move fewer; false (errno set) on failure or an end of file.
template <typename Bytes, typename Call>
bool whole_at(std::FILE* f, int64_t offset, Bytes* p, size_t n, Call call) {
  while (n > 0) {
    const ssize_t done = call(fileno(f), p, n, off_t(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    p += done;
    n -= size_t(done);
    offset += done;
  }
  return true;
}

}  // namespace

bool write_file_at(std::FILE* f, int64_t offset, const void* data, size_t n) {
  return whole_at(f, offset, static_cast<const char*>(data), n, pwrite);
}

bool read_file_at(std::FILE* f, int64_t offset, void* data, size_t n) {
  return whole_at(f, offset, static_cast<char*>(data), n, pread);
}

int64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  int64_t bytes = pages > 0 && page > 0 ? int64_t(pages) * page : 0;
  // A control group's limit (version 2, then version 1) where one is set.
  for (const char* limit : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    std::FILE* f = std::fopen(limit, "r");
    if (!f) continue;
    long long v = 0;
    const bool number = std::fscanf(f, "%lld", &v) == 1;
    std::fclose(f);
    if (number && v > 0 && (bytes == 0 || v < bytes)) bytes = v;
  }
  return bytes;
}

}  // namespace zorvix
