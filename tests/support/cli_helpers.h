// Helpers for the tests that run the zorvix program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace zorvix::test {

#if !defined(_WIN32)
// Runs zorvix as run_zorvix does, but with files limited to max_file_bytes
// (writes beyond it fail with EFBIG instead of raising a signal).
RunResult run_zorvix_file_limit(const std::vector<std::string>& args, const fs::path& cwd, uint64_t max_file_bytes);

// Runs zorvix as an unprivileged user when the tests run as root, so that
// file permissions are enforced; as run_zorvix otherwise.
RunResult run_zorvix_unprivileged(const std::vector<std::string>& args, const fs::path& cwd);

// The program started and left running, for tests that act on it while it
// works: signals, pipes. Standard input is the null device; standard output
// and error go to the null device unless child_setup redirects them.
class RunningZorvix {
 public:
  RunningZorvix(
      const std::vector<std::string>& args, const fs::path& cwd, const std::function<void()>& child_setup = [] {});
  // Kills the program if it still runs.
  ~RunningZorvix();
  RunningZorvix(const RunningZorvix&) = delete;
  RunningZorvix& operator=(const RunningZorvix&) = delete;

  void send(int sig) const;
  // Waits for the program to end and returns its wait status.
  int wait();

 private:
  int pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

// Writes bytes to fd in a thread of its own, then closes it; stops early
// when the reader does.
std::thread feed_pipe(int fd, std::string bytes);

// Runs zorvix with `bytes` fed through a pipe on descriptor 3 (name it
// /dev/fd/3 in args), which cannot be seeked; child_setup (umask, limits)
// runs in the child as for run_zorvix_with. A run that hangs is ended by
// SIGALRM after a minute.
RunResult run_zorvix_piped(
    const std::vector<std::string>& args, const fs::path& cwd, const std::string& bytes,
    const std::function<bool()>& child_setup = [] { return true; });

// Polls until ready() holds, for at most `seconds`; false if it never did.
bool wait_until(const std::function<bool()>& ready, double seconds = 30);
#endif

// A file time of whole seconds since 1970, which every platform's file
// times hold.
fs::file_time_type file_time_of(int64_t seconds);

// Header of a zorvix archive listing (size, stored name) pairs.
std::string archive_header(int level, const std::vector<std::pair<int, std::string>>& files);

// An archive without what follows its body (the three FF bytes and the
// trailer): the form of the format read by every reader, and of archives
// made before the trailer. An archive without a trailer is returned whole.
std::string body_form(const std::string& archive);

// One plain level-0 block: type 0, the length in four bytes, the bytes.
std::string plain_block(const std::string& bytes);

// The files under dir (relative names, sorted) with their contents.
std::vector<std::pair<std::string, std::string>> tree_contents(const fs::path& dir);

// Standard output with the progress counts (rewritten in place) taken out.
std::string without_progress(const std::string& out);

bool contains(const std::string& haystack, const std::string& needle);
// How many times piece stands in text (overlaps counted).
size_t count_of(const std::string& text, const std::string& piece);

// Whether dir holds a temporary archive (NAME.zorvix.tmpXXXXXX) left behind.
bool has_temporary_archive(const fs::path& dir);

// Joins the pieces into one string.
template <typename... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string s;
  (s += ... += pieces);
  return s;
}

}  // namespace zorvix::test
