// ZORVIX_THREADS fixes the compression threads' mode; anything but a whole
// number from 1 up ends the run before it begins. Without it, compression
// chooses its mode and falls back to one thread where two run slower, as on
// two processors that other processes keep busy.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/cli_helpers.h"

#if defined(__linux__)
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zorvix::test {
namespace {

TEST(ThreadChoice, InvalidThreadCountIsAFatalErrorBeforeAnythingBegins) {
  ScratchDir dir;
  write_file(dir / "a", "abc");
  for (const char* value : {"0", "two", "2x", "-3", "1.5"}) {
    RunResult r;
    {
      ScopedVariable variable("ZORVIX_THREADS", value);
      r = run_zorvix({"-1", "a"}, dir.path());
    }
    EXPECT_NE(r.exit_code, 0) << value;
    EXPECT_NE(r.err.find(cat("ZORVIX_THREADS must be a whole number of at least 1, not '", value, "'")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << value;
    EXPECT_FALSE(fs::exists(dir / "a.zorvix")) << value;
  }
}

#if defined(__linux__)
// The first two processors this process may run on, or fewer.
std::vector<int> two_cpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

void hold_to(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// A process spinning on each of the processors, until the object goes.
class Spinners {
 public:
  explicit Spinners(const std::vector<int>& cpus) {
    for (int c : cpus) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        hold_to({c});
        for (;;) std::atomic_signal_fence(std::memory_order_seq_cst);  // a loop the compiler keeps
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Spinners() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Both processors of the run kept busy by other processes: its two threads
// meet rarely, and it must still finish, with the archive of one thread.
// The alarm ends a run that hangs; nothing is timed.
TEST(ThreadChoice, RunOnTwoBusyProcessorsFinishesWithTheBytesOfOneThread) {
  const std::vector<int> cpus = two_cpus();
  if (cpus.size() < 2) GTEST_SKIP() << "fewer than two processors";
  ScratchDir dir;
  std::string text;
  for (int i = 0; text.size() < 150000; ++i) text += "a line of text, number " + std::to_string(i * 7919) + "\n";
  write_file(dir / "a", text);
  write_file(dir / "b", text.substr(0, 40000));
  struct Case {
    const char* level;
    const char* file;
  };
  for (const Case& c : {Case{"-1", "a"}, Case{"-5", "b"}}) {  // the pipeline's level, the deferral's
    RunResult one;
    {
      ScopedVariable variable("ZORVIX_THREADS", "1");
      one = run_zorvix({c.level, "one", c.file}, dir.path());
    }
    ASSERT_EQ(one.exit_code, 0) << one.err;
    int status = -1;
    {
      ScopedVariable variable("ZORVIX_THREADS", nullptr);
      Spinners spinners(cpus);
      RunningZorvix run({c.level, "busy", c.file}, dir.path(), [&] {
        hold_to(cpus);
        ::alarm(300);
      });
      status = run.wait();
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.level << ": status " << status;
    EXPECT_TRUE(read_file(dir / "busy.zorvix") == read_file(dir / "one.zorvix")) << c.level;
  }
}
#endif

}  // namespace
}  // namespace zorvix::test
