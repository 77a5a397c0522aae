/*
 * Runs the zorvix program under conditions a plain run lacks, and builds or takes apart the
 * archives, listings and folders that tests compare. The one-shot runs hand run_zorvix_with a
 * setup function that it calls in the child before exec, so limits, user and descriptors change
 * there and not in the test process. RunningZorvix forks by itself and holds the pid until the
 * child is reaped. These process helpers are POSIX only, while the string and folder helpers after
 * them build everywhere.
 */
#include "support/cli_helpers.h"

#if !defined(_WIN32)
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zorvix::test {

#if !defined(_WIN32)
RunResult run_zorvix_file_limit(const std::vector<std::string>& args, const fs::path& cwd, uint64_t max_file_bytes) {
  return run_zorvix_with(args, cwd, [max_file_bytes] {
    // An ignored signal stays ignored across exec; by default SIGXFSZ would kill the program at
    // the limit.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {rlim_t(max_file_bytes), rlim_t(max_file_bytes)};
    // The limit also covers the captured stdout and stderr, which are files too.
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
}

RunResult run_zorvix_unprivileged(const std::vector<std::string>& args, const fs::path& cwd) {
  return run_zorvix_with(args, cwd, [] {
    if (::geteuid() != 0) return true;
    const gid_t nogroup = 65534;
    const uid_t nobody = 65534;
    // The user goes last: after setuid the process may no longer change its groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(nogroup) == 0 && ::setuid(nobody) == 0;
  });
}

RunningZorvix::RunningZorvix(const std::vector<std::string>& args, const fs::path& cwd,
                             const std::function<void()>& child_setup) {
  std::vector<std::string> copy = program_command();
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of copy, which must not change before exec.
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "rb", stdin);
    std::freopen("/dev/null", "wb", stdout);
    std::freopen("/dev/null", "wb", stderr);
    // Runs after the redirections above, so that it can replace them.
    child_setup();
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
}

RunningZorvix::~RunningZorvix() {
  if (done_) return;
  ::kill(pid_, SIGKILL);
  // Reaps the killed child, which would otherwise stay a zombie.
  wait();
}

void RunningZorvix::send(int sig) const {
  // Once reaped, the pid may belong to another process, so nothing is sent.
  if (!done_) ::kill(pid_, sig);
}

int RunningZorvix::wait() {
  if (!done_) {
    ::waitpid(pid_, &status_, 0);
    done_ = true;
  }
  // The raw wait status, to be read with WIFEXITED, WTERMSIG and the like; later calls return the
  // same value.
  return status_;
}

std::thread feed_pipe(int fd, std::string bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    size_t done = 0;
    // A write to a pipe may take only some of the bytes, so the rest is offered again.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;  // the reader stopped
      done += size_t(n);
    }
    ::close(fd);
  });
}

RunResult run_zorvix_piped(const std::vector<std::string>& args, const fs::path& cwd, const std::string& bytes,
                           const std::function<bool()>& child_setup) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  // Writing needs its own thread: a pipe holds a limited amount, and the child that empties it has
  // not started.
  std::thread writer = feed_pipe(ends[1], bytes);
  // The writer must not die of a reader that stops early.
  void (*old_pipe)(int) = std::signal(SIGPIPE, SIG_IGN);
  // The child closes its copy of the write end, or it would never see the end of its input.
  RunResult r = run_zorvix_with(args, cwd, [&] {
    ::close(ends[1]);
    // The ignored SIGPIPE would otherwise pass through exec to the program.
    std::signal(SIGPIPE, SIG_DFL);
    ::alarm(60);
    return ::dup2(ends[0], 3) == 3 && child_setup();
  });
  ::close(ends[0]);
  // With the read end closed, a writer blocked on a full pipe fails and ends, so the join returns.
  writer.join();
  std::signal(SIGPIPE, old_pipe);
  return r;
}

bool wait_until(const std::function<bool()>& ready, double seconds) {
  for (int i = 0; i < int(seconds * 100); ++i) {
    if (ready()) return true;
    ::usleep(10000);
  }
  // A last look after the final sleep; with seconds at 0 it is the only one.
  return ready();
}
#endif

fs::file_time_type file_time_of(int64_t seconds) {
  // The file clock may count from another epoch than 1970, hence from_sys.
  return std::chrono::time_point_cast<fs::file_time_type::duration>(
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

std::string archive_header(int level, const std::vector<std::pair<int, std::string>>& files) {
  std::string h = "zorvix -" + std::to_string(level) + "\r\n";
  for (const auto& [size, name] : files) h += std::to_string(size) + "\t" + name + "\r\n";
  return h + "\x1A";
}

std::string plain_block(const std::string& bytes) {
  std::string b(1, '\0');
  // The length goes highest byte first: 300 bytes give 00 00 01 2C.
  for (int s = 24; s >= 0; s -= 8) b += char((bytes.size() >> s) & 255);
  return b + bytes;
}

std::vector<std::pair<std::string, std::string>> tree_contents(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Folders are not listed, so a missing empty folder goes unnoticed in a comparison.
    if (e.is_regular_file()) files.emplace_back(fs::relative(e.path(), dir).string(), read_file(e.path()));
  }
  // Directory iteration has no fixed order; sorting makes two trees comparable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string without_progress(const std::string& out) {
  // Twelve digits or spaces, then twelve backspaces: the C++ literal makes \b that character, not
  // the regex word boundary.
  static const std::regex count("[ 0-9]{12}\b{12}");
  return std::regex_replace(out, count, "");
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Moving on by one character counts overlaps: "aa" is found twice in "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

bool has_temporary_archive(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (contains(e.path().filename().string(), ".zorvix.tmp")) return true;
  }
  return false;
}

std::string body_form(const std::string& archive) {
  const size_t tail = 32;
  if (archive.size() < tail || archive.compare(archive.size() - tail, 8, "zorvixTE") != 0) return archive;
  uint64_t length = 0;
  // Bytes 16 to 23 of the tail hold the length, lowest byte first.
  for (int i = 7; i >= 0; --i) length = length << 8 | uint8_t(archive[archive.size() - tail + 16 + size_t(i)]);
  if (length + 3 > archive.size()) return archive;
  // With 1000 bytes and a length of 100, the first 897 are kept.
  return archive.substr(0, archive.size() - size_t(length) - 3);
}

}  // namespace zorvix::test
