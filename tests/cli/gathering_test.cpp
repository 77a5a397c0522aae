// Gathering the input: no file is left out without a word, names that would
// stand for one file are caught, a tree is walked in the same order on every
// system, and progress reads well on a terminal.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

fs::path utf8_path(const std::string& s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

// The names of each folder in byte order, whatever order the file system
// keeps: a folder is walked at its own name's place ("a" before "a-b",
// though "a/x" sorts after "a-b" as a whole path).
TEST(Gathering, FoldersAreWalkedInByteOrderOfTheirNames) {
  ScratchDir dir;
  const std::string e_acute = "\xC3\xA9";
  for (const std::string& name : std::vector<std::string>{"c", e_acute, "a.txt", "Z", "a/x", "_", "B", "a-b"}) {
    write_file(dir / "d" / utf8_path(name), name);
  }
  RunResult r = run_zorvix({"-0", "arc", "d"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::pair<int, std::string>> listed;
  std::string body;
  for (const std::string& name : std::vector<std::string>{"B", "Z", "_", "a/x", "a-b", "a.txt", "c", e_acute}) {
    listed.emplace_back(int(name.size()), "d/" + name);
    body += plain_block(name);
  }
  EXPECT_EQ(body_form(read_file(dir / "arc.zorvix")), archive_header(0, listed) + body);
}

// Two files under one stored name could never both come out: the second is
// left out and named. One file named twice is stored twice, as before.
TEST(Gathering, SecondFileUnderATakenStoredNameIsLeftOut) {
  struct Case {
    std::vector<std::string> inputs;
    int exit_code;
    std::vector<std::pair<int, std::string>> listed;
    const char* message;
  };
  const Case cases[] = {
      {{"a/b.txt", "c/b.txt"}, 1, {{5, "b.txt"}}, "c/b.txt: another file, a/b.txt, is stored as b.txt, skipping...\n"},
      {{"a/b.txt", "a/b.txt"}, 0, {{5, "b.txt"}, {5, "b.txt"}}, nullptr},
      {{"a", "a"}, 0, {{5, "a/b.txt"}, {5, "a/b.txt"}}, nullptr},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir / "a/b.txt", "first");
    write_file(dir / "c/b.txt", "other");
    std::vector<std::string> args = {"-0", "arc"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    RunResult r = run_zorvix(args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.message) {
      EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    std::string body;
    for (size_t i = 0; i < c.listed.size(); ++i) body += plain_block("first");
    EXPECT_EQ(body_form(read_file(dir / "arc.zorvix")), archive_header(0, c.listed) + body) << c.inputs[1];
  }
}

#if !defined(_WIN32)
// A file deeper than the system's path limit (21 folders of 200-character
// names) is stored, and the archive compares identical with it.
TEST(Gathering, TreeDeeperThanThePathLimitIsStored) {
  ScratchDir dir;
  fs::create_directories(dir / "deep");
  int fd = ::open((dir / "deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string stored = "deep";
  for (int level = 0; level < 21; ++level) {
    const std::string name(200, char('a' + level));
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0777), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    stored += "/" + name;
  }
  ASSERT_GT(stored.size(), size_t(PATH_MAX));
  const std::string bytes = random_bytes(3000, 5);
  const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL, 0666);
  ::close(fd);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(file);
  write_file(dir / "deep/top", "top");
  // The standard library cannot remove what lies past the limit.
  struct Remover {
    fs::path p;
    ~Remover() { std::system(("rm -rf '" + p.string() + "'").c_str()); }
  } remover{dir / "deep"};

  RunResult r = run_zorvix({"-1", "arc", "deep"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "with 2 file(s)")) << r.out;
  const std::string header = archive_header(1, {{3000, stored + "/f"}, {3, "deep/top"}});
  EXPECT_EQ(read_file(dir / "arc.zorvix").substr(0, header.size()), header);
  // Extracted over the tree itself, each file is compared with the original.
  r = run_zorvix({"arc.zorvix", "."}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "/f 3000 -> identical")) << without_progress(r.out);
  EXPECT_TRUE(contains(r.out, "deep/top 3 -> identical")) << r.out;
}

// A folder whose names can be read but which cannot be entered (mode 0444)
// is named; the rest of the tree is stored.
TEST(Gathering, FolderThatCanBeListedButNotEnteredIsNamed) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  write_file(dir / "tree/closed/inside", "unseen");
  write_file(dir / "tree/open/file", "seen");
  for (const char* d : {"tree", "tree/open"}) fs::permissions(dir / d, fs::perms::all);
  fs::permissions(dir / "tree/closed", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunResult r = run_zorvix_unprivileged({"-0", "arc", "tree"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "tree/closed: directory can be listed but not entered, skipping...\n")) << r.err;
  EXPECT_TRUE(contains(r.out, "with 1 file(s)")) << r.out;
}

// "a:b" is a plain name on POSIX; the drive rule stores it as "b", and says so.
TEST(Gathering, DriveLikePrefixDroppedFromANameIsReported) {
  ScratchDir dir;
  write_file(dir / "a:b", "colon");
  RunResult r = run_zorvix({"-0", "arc", "a:b"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "a:b: stored as b, without the drive-like a:\n")) << r.out;
  EXPECT_EQ(body_form(read_file(dir / "arc.zorvix")), archive_header(0, {{5, "b"}}) + plain_block("colon"));
}

// Standard output as a terminal shows it; false if no terminal can be made.
bool output_on_terminal(const std::vector<std::string>& args, const fs::path& cwd, int& exit_code, std::string& out) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return false;
  }
  const std::string slave = ::ptsname(master);
  RunResult r = run_zorvix_with(args, cwd, [&] {
    ::close(master);
    const int fd = ::open(slave.c_str(), O_WRONLY | O_NOCTTY);
    return fd >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0;
  });
  exit_code = r.exit_code;
  char buffer[4096];
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  ::close(master);
  return true;
}

// On a terminal: the share done, the rate and the time left, each update
// blanked by the next message. Elsewhere: the count every 16384 bytes.
TEST(Gathering, ProgressReadsWellOnATerminalAndStaysACountElsewhere) {
  ScratchDir dir;
  // Long enough to take a good part of a second on a fast machine.
  write_file(dir / "r.bin", random_bytes(800000, 9));
  int exit_code = -1;
  std::string shown;
  if (!output_on_terminal({"-1", "arc", "r.bin"}, dir.path(), exit_code, shown)) GTEST_SKIP() << "no terminal";
  EXPECT_EQ(exit_code, 0) << shown;
  EXPECT_TRUE(contains(shown, "% ")) << shown;
  EXPECT_TRUE(contains(shown, "B/s  ")) << shown;
  EXPECT_TRUE(contains(shown, " left\b")) << shown;
  EXPECT_FALSE(contains(shown, "       16384\b")) << shown;
  // What follows the last update starts by covering it with blanks.
  const size_t last = shown.rfind(" left\b");
  ASSERT_NE(last, std::string::npos);
  const size_t after = shown.find_first_not_of('\b', last + 5);
  ASSERT_NE(after, std::string::npos);
  EXPECT_EQ(shown[after], ' ') << shown;

  RunResult r = run_zorvix({"-0", "arc0", "r.bin"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  const std::string back(12, '\b');
  EXPECT_TRUE(contains(r.out, "       16384" + back + "       32768" + back)) << r.out;
  EXPECT_TRUE(contains(without_progress(r.out), "...\nr.bin 800000 -> 800005      \n")) << r.out;
}
#endif

#if defined(_WIN32)
// Names Windows reserves (CON) or would trim ("trail.") are the files they
// name, read in the \\?\ form, as is a path past MAX_PATH.
TEST(Gathering, WindowsReservedNamesAndLongPathsAreReadAsThemselves) {
  ScratchDir dir;
  const std::wstring base = L"\\\\?\\" + fs::absolute(dir / "d").make_preferred().wstring();
  const std::string long_name(150, 'n');
  const std::wstring long_dir = base + L"\\" + std::wstring(150, L'n') + L"\\" + std::wstring(150, L'n');
  fs::create_directories(fs::path(long_dir));
  write_file(fs::path(base + L"\\CON"), "console");
  write_file(fs::path(base + L"\\trail"), "plain");
  write_file(fs::path(base + L"\\trail."), "dotted");
  write_file(fs::path(long_dir + L"\\f"), "long");
  // Removed one by one: the library cannot remove such a tree whole.
  struct Remover {
    std::vector<std::wstring> paths;
    ~Remover() {
      std::error_code ec;
      for (const std::wstring& p : paths) fs::remove(fs::path(p), ec);
    }
  } remover{{long_dir + L"\\f", long_dir, base + L"\\" + std::wstring(150, L'n'), base + L"\\trail.", base + L"\\trail",
             base + L"\\CON"}};
  RunResult r = run_zorvix({"-0", "arc", "d"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::pair<std::string, std::string>> files = {{"d/CON", "console"},
                                                                  {"d/" + long_name + "/" + long_name + "/f", "long"},
                                                                  {"d/trail", "plain"},
                                                                  {"d/trail.", "dotted"}};
  std::vector<std::pair<int, std::string>> listed;
  std::string body;
  for (const auto& [name, bytes] : files) {
    listed.emplace_back(int(bytes.size()), name);
    body += plain_block(bytes);
  }
  EXPECT_EQ(body_form(read_file(dir / "arc.zorvix")), archive_header(0, listed) + body);
}
#endif

}  // namespace
}  // namespace zorvix::test
