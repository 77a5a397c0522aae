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

// One late changed byte in a long archive read from a pipe: the trailer is
// still found by its tail at the stream's end, every file that matches its
// entry is named, and what was seen is said (damage, not a cut).
TEST(ArchiveStream, LateDamageFromAPipeNamesEveryFileThatMatchesItsEntry) {
  ScratchDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    const std::string name = cat("f", std::to_string(1000 + i));
    write_file(dir / "in" / name, random_bytes(150, uint32_t(i)));
    names.push_back(name);
  }
  ASSERT_EQ(run_zorvix({"-1", "arc", "in"}, dir.path()).exit_code, 0);
  std::string archive = read_file(dir / "arc.zorvix");
  archive[body_form(archive).size() - 300] ^= 0x40;
  const RunResult r = run_zorvix_piped({"-d", "/dev/fd/3", "out"}, dir.path(), archive);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  int named = 0;
  for (const std::string& name : names) {
    const fs::path p = dir / "out/in" / name;
    if (!fs::exists(p)) continue;
    EXPECT_EQ(read_file(p), read_file(dir / "in" / name)) << name;
    ++named;
  }
  EXPECT_GT(named, 150) << r.err;
  EXPECT_FALSE(contains(r.err, "cut short")) << r.err;
  EXPECT_TRUE(contains(r.err, "damaged")) << r.err;
  EXPECT_TRUE(contains(r.out, cat(std::to_string(named), " file(s) verified and named\n"))) << r.out;
}

// Files waiting for the trailer of a stream are named only if they are still
// the files written and checked: one replaced meanwhile (another file, or a
// link, under the temporary name) is not named and not removed; a folder
// moved away is said to keep its temporary file.
TEST(ArchiveStream, WaitingFilesAreNamedOnlyAsTheyWereWritten) {
  ScratchDir dir;
  write_file(dir / "in/a", "the first file\n");
  write_file(dir / "in/b", "the second file\n");
  write_file(dir / "in/sub/c", "the third file\n");
  ASSERT_EQ(run_zorvix({"-0", "arc", "in/a", "in/b", "in/sub"}, dir.path()).exit_code, 0);
  const std::string archive = read_file(dir / "arc.zorvix");
  const size_t held = 10;  // the trailer's last bytes, held back until the files are tampered with
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const fs::path out = dir / "said.out", err = dir / "said.err";
  RunningZorvix run({"-d", "/dev/fd/3", "out"}, dir.path(), [&] {
    ::close(ends[1]);
    ::dup2(ends[0], 3);
    std::freopen(out.c_str(), "wb", stdout);
    std::freopen(err.c_str(), "wb", stderr);
    ::alarm(60);
  });
  ::close(ends[0]);
  ASSERT_EQ(::write(ends[1], archive.data(), archive.size() - held), ssize_t(archive.size() - held));
  // All three wait under temporary names.
  auto temporaries = [&](const fs::path& d) {
    std::vector<fs::path> found;
    if (!fs::exists(d)) return found;
    for (const auto& e : fs::directory_iterator(d)) {
      if (e.path().filename().string().rfind(".zorvix.tmp", 0) == 0) found.push_back(e.path());
    }
    return found;
  };
  ASSERT_TRUE(
      wait_until([&] { return temporaries(dir / "out").size() == 2 && temporaries(dir / "out/sub").size() == 1; }));
  const std::vector<fs::path> top = temporaries(dir / "out");
  // One replaced by another file with other bytes, one by a link.
  write_file(dir / "evil", "bytes of another\n");
  fs::rename(dir / "evil", top[0]);
  fs::remove(top[1]);
  fs::create_symlink(dir / "in/a", top[1]);
  fs::rename(dir / "out/sub", dir / "moved");
  ASSERT_EQ(::write(ends[1], archive.data() + archive.size() - held, held), ssize_t(held));
  ::close(ends[1]);
  const int status = run.wait();
  const std::string said = read_file(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << said;
  EXPECT_FALSE(fs::exists(dir / "out/a")) << said;
  EXPECT_FALSE(fs::exists(dir / "out/b")) << said;
  EXPECT_EQ(count_of(said, "not named, its temporary file was replaced by another"), 2u) << said;
  EXPECT_TRUE(fs::exists(top[0]));  // not ours: left as it is
  EXPECT_TRUE(fs::is_symlink(top[1]));
  EXPECT_TRUE(contains(said, "out/sub/c: not named, its folder went away; its temporary file")) << said;
  EXPECT_EQ(temporaries(dir / "moved").size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "moved/c"));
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
