// The interrupt clean-up when several threads make files: a file made on
// one thread while the signal is handled on another is still removed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/test_support.h"

namespace zorvix::test {
namespace {

// In a child of its own (the handler ends the process): one thread holds the
// signals back, creates `name`, signals the process, and only after a pause
// registers the file, while the main thread, which does not hold them back,
// takes the signal. The file must be gone when the child has died.
TEST(InterruptCleanup, AFileRegisteredWhileTheSignalIsHandledElsewhereIsRemoved) {
  ScratchDir dir;
  const fs::path made = dir / "made.tmp";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(101);
    install_interrupt_cleanup();
    std::thread maker([] {
      InterruptsHeld held;
      const int fd = ::open("made.tmp", O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) ::_exit(102);
      ::close(fd);
      ::kill(::getpid(), SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!add_interrupt_cleanup(Directory::current(), "made.tmp")) ::_exit(103);
    });
    maker.join();
    // The signal ends the process before this: the handler waited for the
    // registration, then removed the file.
    for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::_exit(104);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace zorvix::test
