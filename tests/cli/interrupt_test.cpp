// Runs ended by a signal part way: the half-written file (while extracting)
// or the temporary archive (while compressing) is removed, and the program
// ends as the signal would have ended it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// Every file below dir whose name marks it as temporary.
std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (contains(e.path().filename().string(), ".zorvix.tmp")) found.push_back(e.path().string());
  }
  return found;
}

// Standard output into a pipe whose reading end is already closed: the
// first flush of the progress count (at byte 16384) raises SIGPIPE.
void output_to_closed_pipe() {
  int ends[2];
  if (::pipe(ends) != 0) ::_exit(125);
  ::close(ends[0]);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
}

struct SignalCase {
  int sig;
  const char* name;
};
// Those a user or the system sends most, and a sample of the rest of the
// twelve the clean-up handles (SIGQUIT and SIGXFSZ would also dump core).
const SignalCase kSignals[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGPIPE, "SIGPIPE"},
                               {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGXFSZ, "SIGXFSZ"}, {SIGALRM, "SIGALRM"}};

// No core file from the signals that would write one.
void no_core() {
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

// The archive comes from a FIFO fed by the test, so the program is sure to
// be inside the file when the signal comes: it waits for the body's rest.
TEST(Interrupt, ExtractionLeavesNoPartialFile) {
  const std::string data = random_bytes(40000, 5);
  const std::string archive = archive_header(0, {{int(data.size()), "d/big"}}) + plain_block(data);
  for (const SignalCase& s : kSignals) {
    SCOPED_TRACE(s.name);
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "x.zorvix").c_str(), 0600), 0);
    RunningZorvix run({"-d", "x.zorvix", "out"}, dir.path(), s.sig == SIGPIPE ? output_to_closed_pipe : no_core);
    // Opening without blocking fails until the program opens its end.
    int fifo = -1;
    ASSERT_TRUE(wait_until([&] { return (fifo = ::open((dir / "x.zorvix").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    // Enough of the body for the progress count at 16384, not all of it.
    const size_t part = archive.size() - 10000;
    ASSERT_EQ(::write(fifo, archive.data(), part), ssize_t(part));
    // SIGPIPE comes by itself, at the first flush, while the file is written.
    if (s.sig != SIGPIPE) {
      ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "out/d") && !temporary_files(dir / "out").empty(); }));
      run.send(s.sig);
    }
    const int status = run.wait();
    ::close(fifo);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.sig) << status;
    EXPECT_TRUE(temporary_files(dir / "out").empty());
    EXPECT_FALSE(fs::exists(dir / "out/d/big"));
  }
}

TEST(Interrupt, CompressionLeavesNoTemporaryArchive) {
  ScratchDir dir;
  // Level 1 codes a few hundred KB a second: the run is still busy when
  // the signal comes.
  write_file(dir / "f", random_bytes(3000000, 6));
  for (const SignalCase& s : kSignals) {
    SCOPED_TRACE(s.name);
    write_file(dir / "f.zorvix", "an older archive");
    RunningZorvix run({"-1", "f"}, dir.path(), s.sig == SIGPIPE ? output_to_closed_pipe : no_core);
    if (s.sig != SIGPIPE) {
      ASSERT_TRUE(wait_until([&] { return has_temporary_archive(dir.path()); }));
      run.send(s.sig);
    }
    const int status = run.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.sig) << status;
    EXPECT_FALSE(has_temporary_archive(dir.path()));
    EXPECT_EQ(read_file(dir / "f.zorvix"), "an older archive");
  }
}

// A parted compression keeps each part coded ahead of the one being joined
// in a temporary file beside the archive: a signal removes them all, with
// the archive's own, and leaves the older archive.
TEST(Interrupt, PartedCompressionLeavesNoTemporaryPart) {
  ScratchDir dir;
  write_file(dir / "f", random_bytes(3000000, 7));
  write_file(dir / "g", random_bytes(3000000, 8));
  ScopedVariable part_size("ZORVIX_PART_SIZE", "256K");
  ScopedVariable threads("ZORVIX_THREADS", "4");
  auto temporaries = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) n += contains(e.path().filename().string(), ".zorvix.tmp");
    return n;
  };
  for (const SignalCase& s : kSignals) {
    SCOPED_TRACE(s.name);
    write_file(dir / "f.zorvix", "an older archive");
    RunningZorvix run({"-p", "-1", "f", "f", "g"}, dir.path(), s.sig == SIGPIPE ? output_to_closed_pipe : no_core);
    if (s.sig != SIGPIPE) {
      // The archive's temporary and at least two parts' at once.
      ASSERT_TRUE(wait_until([&] { return temporaries() >= 3; }));
      run.send(s.sig);
    }
    const int status = run.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.sig) << status;
    EXPECT_EQ(temporaries(), 0);
    EXPECT_EQ(read_file(dir / "f.zorvix"), "an older archive");
  }
}

// From a pipe, decoded files wait under temporary names, in folders of
// their own, until the trailer has been read: a signal then removes every
// one of them and names none.
TEST(Interrupt, ExtractionFromAPipeLeavesNoWaitingFile) {
  const std::vector<std::string> names = {"top", "d1/a", "d1/sub/b", "d2/c"};
  ScratchDir made;
  for (size_t i = 0; i < names.size(); ++i)
    write_file(made / "in" / names[i], random_bytes(500 + 300 * i, uint32_t(i)));
  std::vector<std::string> args = {"-1", "arc"};
  for (const std::string& n : names) args.push_back("in/" + n);
  ASSERT_EQ(run_zorvix(args, made.path()).exit_code, 0);
  const std::string archive = read_file(made / "arc.zorvix");
  for (const SignalCase& s : kSignals) {
    if (s.sig == SIGPIPE) continue;  // raised by output, which a run this small has not flushed yet
    SCOPED_TRACE(s.name);
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "x.zorvix").c_str(), 0600), 0);
    RunningZorvix run({"-d", "x.zorvix", "out"}, dir.path(), no_core);
    int fifo = -1;
    ASSERT_TRUE(wait_until([&] { return (fifo = ::open((dir / "x.zorvix").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    // All but the trailer's last bytes: every file is decoded and waits.
    const size_t part = archive.size() - 8;
    ASSERT_EQ(::write(fifo, archive.data(), part), ssize_t(part));
    ASSERT_TRUE(
        wait_until([&] { return fs::exists(dir / "out") && temporary_files(dir / "out").size() == names.size(); }));
    run.send(s.sig);
    const int status = run.wait();
    ::close(fifo);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.sig) << status;
    EXPECT_TRUE(temporary_files(dir / "out").empty());
    EXPECT_TRUE(tree_contents(dir / "out").empty());
  }
}

// A file size limit (ulimit -f) reached while the archive is written raises
// SIGXFSZ: the temporary archive goes, the older archive stays.
TEST(Interrupt, FileSizeLimitDuringCompressionLeavesNoTemporaryArchive) {
  ScratchDir dir;
  write_file(dir / "f", random_bytes(2000000, 8));
  write_file(dir / "f.zorvix", "an older archive");
  RunningZorvix run({"-0", "f"}, dir.path(), [] {
    no_core();
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  const int status = run.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_FALSE(has_temporary_archive(dir.path()));
  EXPECT_EQ(read_file(dir / "f.zorvix"), "an older archive");
}

// A signal the run was started with ignored (nohup, a background job) stays
// ignored: the run goes on to its end.
TEST(Interrupt, IgnoredSignalStaysIgnored) {
  ScratchDir dir;
  write_file(dir / "f", random_bytes(300000, 7));
  RunningZorvix run({"-1", "f"}, dir.path(), [] { std::signal(SIGHUP, SIG_IGN); });
  ASSERT_TRUE(wait_until([&] { return has_temporary_archive(dir.path()); }));
  run.send(SIGHUP);
  const int status = run.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(dir / "f.zorvix"));
}

}  // namespace
}  // namespace zorvix::test
