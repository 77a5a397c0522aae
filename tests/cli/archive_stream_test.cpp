// The archive as a stream: read from a FIFO or a pipe, which cannot be
// seeked, and headers that are cut short or never end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "cli/run_limits.h"
#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

TEST(ArchiveStream, ArchiveFromAFifoOrAPipeExtracts) {
  // The writer stops when the reader ends early; it must not die of it.
  std::signal(SIGPIPE, SIG_IGN);
  for (const char* level : {"-0", "-1"}) {
    ScratchDir dir;
    write_file(dir / "in/a", random_bytes(20000, 1));
    write_file(dir / "in/b", "second file");
    ASSERT_EQ(run_zorvix({level, "arc", "in"}, dir.path()).exit_code, 0);
    const std::string archive = read_file(dir / "arc.zorvix");
    for (bool fifo : {true, false}) {
      SCOPED_TRACE(cat(level, fifo ? " FIFO" : " pipe"));
      fs::remove_all(dir / "out");
      RunResult r;
      if (fifo) {
        fs::remove(dir / "p.zorvix");
        ASSERT_EQ(::mkfifo((dir / "p.zorvix").c_str(), 0600), 0);
        std::thread writer([&] {
          const int fd = ::open((dir / "p.zorvix").c_str(), O_WRONLY);
          if (fd >= 0) feed_pipe(fd, archive).join();
        });
        r = run_zorvix_with({"-d", "p.zorvix", "out"}, dir.path(), [] {
          ::alarm(30);
          return true;
        });
        writer.join();
      } else {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer = feed_pipe(ends[1], archive);
        r = run_zorvix_with({"-d", "/dev/fd/3", "out"}, dir.path(), [&] {
          ::close(ends[1]);
          std::signal(SIGPIPE, SIG_DFL);
          ::alarm(30);
          return ::dup2(ends[0], 3) == 3;
        });
        ::close(ends[0]);
        writer.join();
      }
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_TRUE(tree_contents(dir / "out/in") == tree_contents(dir / "in")) << r.out;
    }
  }
  std::signal(SIGPIPE, SIG_DFL);
}

TEST(ArchiveStream, HeaderCutShortOrWithoutEnd) {
  const struct {
    const char* what;
    std::string header;
    uint64_t sparse_size;  // the file is extended to this size with zeros
    int exit_code;
    std::string message;
  } cases[] = {
      // A line no name could make: reported at once, without reading on.
      {"a line that never ends", "zorvix -0\r\n", 2200000000, 2, "x.zorvix: header corrupted at 11\n"},
      {"a name longer than any stored name", "zorvix -0\r\n5\t" + std::string(200000, 'n') + "\r\n\x1A", 0, 2,
       "x.zorvix: header corrupted at 11\n"},
      {"a first line that never ends", "zorvix -0" + std::string(200000, ' '), 0, 2,
       "x.zorvix: header corrupted at 0\n"},
      // Cut before 0x1A: the list may be short and the body is gone.
      {"cut after a list line", "zorvix -0\r\n5\tz\r\n", 0, 1,
       "Skipping ./z 5 -> not extracted, the archive ends inside its header\nx.zorvix: the archive ends inside its "
       "header\n"},
      {"cut after the first line", "zorvix -0\r\n", 0, 1, "x.zorvix: the archive ends inside its header\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir / "x.zorvix", c.header);
    if (c.sparse_size) fs::resize_file(dir / "x.zorvix", c.sparse_size);
    // A bounded line reader needs little memory and time for any of these.
    RunLimits limits{20, kAddressSanitizer ? 0 : uint64_t(200) << 20};
    const RunResult r = run_zorvix_limited({"x.zorvix"}, dir.path(), limits);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(fs::exists(dir / "z"));
    EXPECT_EQ(contains(r.out, "Time "), c.exit_code == 1) << r.out;  // the run ended, not failed
  }
}

}  // namespace
}  // namespace zorvix::test
