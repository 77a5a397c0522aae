// What a run says, and where: output that could not be written fails the
// run; problems go to standard error, where a run whose standard output is
// kept in a log still shows them, and a run that ends with status 1 closes
// with a summary there; no progress count stands inside a file's line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// Standard output that takes nothing: a full disk.
bool output_to_full_disk() { return std::freopen("/dev/full", "wb", stdout) != nullptr; }

// Standard output into a pipe whose reader is gone, SIGPIPE ignored (as
// `zorvix -l a.zorvix | head -1` meets it from a shell that ignores it).
bool output_to_closed_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  ::close(fds[0]);
  std::signal(SIGPIPE, SIG_IGN);
  return ::dup2(fds[1], STDOUT_FILENO) == STDOUT_FILENO;
}

// Lost output is not success: status 2 when the run's result itself (the
// listing, the usage text) was lost, 1 when only its messages were.
TEST(Output, LostOutputFailsTheRun) {
  ScratchDir dir;
  write_file(dir / "f", "some bytes\n");
  ASSERT_EQ(run_zorvix({"-1", "f"}, dir.path()).exit_code, 0);
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"-l", "f.zorvix"}, 2},   {{"-h"}, 2}, {{"-t", "f.zorvix"}, 1}, {{"-d", "f.zorvix", "out"}, 1},
      {{"-1", "again", "f"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(run_zorvix_with(c.args, dir.path(), output_to_full_disk).exit_code, c.exit_code);
  }
  EXPECT_EQ(read_file(dir / "out/f"), "some bytes\n");  // the files themselves came out
  EXPECT_EQ(run_zorvix_with({"-l", "f.zorvix"}, dir.path(), output_to_closed_pipe).exit_code, 2);
  EXPECT_EQ(run_zorvix_with({"-l", "f.zorvix"}, dir.path(), [] { return true; }).exit_code, 0);
}

// A run that ends with status 1 says why at its end, on standard error,
// whatever scrolled by: how many of each kind, and the first few names.
// Standard output holds only what went well.
TEST(Output, ProblemsGoToStandardErrorWithASummaryAtTheEnd) {
  ScratchDir dir;
  for (int i = 0; i < 8; ++i) write_file(dir / "in" / cat("f", std::to_string(i)), "fine\n");
  const RunResult r = run_zorvix({"-0", "arc", "in", "gone1", "gone2", "gone3", "gone4", "gone5", "gone6"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(contains(r.out, "gone")) << r.out;
  const std::string last = r.err.substr(r.err.rfind("Not all went well: "));
  EXPECT_EQ(last, "Not all went well: 6 left out (gone1, gone2, gone3, gone4, gone5 and 1 more)\n") << r.err;
  // Extraction over one changed copy and one refused name.
  write_file(dir / "out/in/f3", "changed\n");
  fs::create_directory(dir / "out/in/f5.d");
  fs::create_symlink("f5.d", dir / "out/in/f5");
  const RunResult x = run_zorvix({"arc.zorvix", "out"}, dir.path());
  EXPECT_EQ(x.exit_code, 1);
  EXPECT_TRUE(contains(x.out, "Extracting out/in/f0 5 -> done")) << x.out;
  EXPECT_FALSE(contains(x.out, "f3")) << x.out;
  EXPECT_TRUE(contains(x.err, "Comparing out/in/f3 5 -> differ at 0: file=99 archive=102\n")) << x.err;
  EXPECT_TRUE(contains(x.err, "Skipping out/in/f5 5 -> not extracted, its path runs through a link\n")) << x.err;
  EXPECT_TRUE(contains(x.err, "Not all went well: 1 refused, 1 different (out/in/f3, out/in/f5)\n")) << x.err;
}

// Progress is counted at the start of a line, before the line itself is
// printed whole: no count stands between a line's opening and its end, and
// a model's notice stays inside the line it belongs to.
TEST(Output, ProgressCountsNeverRunIntoALine) {
  ScratchDir dir;
  write_file(dir / "r.bin", random_bytes(100000, 5));
  write_file(dir / "t.txt", std::string(70000, 'x'));
  RunResult r = run_zorvix({"-1", "arc", "r.bin", "t.txt"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::regex count_inside_line("-> [^\\n]*[ 0-9]{12}\b");
  EXPECT_FALSE(std::regex_search(r.out, count_inside_line)) << r.out;
  EXPECT_TRUE(contains(r.out, "       16384\b\b\b\b\b\b\b\b\b\b\b\b")) << r.out;
  r = run_zorvix({"arc.zorvix", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::regex_search(r.out, count_inside_line)) << r.out;
  EXPECT_TRUE(contains(without_progress(r.out), "\nExtracting out/r.bin 100000 -> done        \n")) << r.out;
}

}  // namespace
}  // namespace zorvix::test
