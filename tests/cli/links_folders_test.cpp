// What a backup keeps of a tree beside its files: links as links (never
// followed, on the way in or out), and every folder, empty or not, with its
// mode and time; and what a hostile archive of links can and cannot do.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "codec/zorvix.h"
#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// Times the tests give their inputs: nanoseconds since 1970.
constexpr int64_t kTimeA = 981173106123456789;  // 2001-02-03 04:05:06.123456789 UTC
constexpr int64_t kTimeB = 1700000000987654321;

void set_time(const fs::path& p, int64_t ns) {
  struct timespec t[2];
  t[0].tv_sec = 0;
  t[0].tv_nsec = UTIME_OMIT;
  t[1].tv_sec = time_t(ns / 1000000000);
  t[1].tv_nsec = long(ns % 1000000000);
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

int64_t time_of(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

uint32_t mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? uint32_t(st.st_mode) & 07777 : 0;
}

// A tree a home folder may hold: a private folder, a read-only one, an
// empty one, a link to a file, a link to the root (as a wine prefix has),
// a dangling link and a loop of links.
void make_tree(const fs::path& t) {
  write_file(t / "notes/todo.txt", "milk\n");
  write_file(t / "private/key", "secret\n");
  write_file(t / "frozen/old.txt", "kept as it was\n");
  fs::create_directories(t / "empty");
  fs::create_symlink("notes/todo.txt", t / "today");
  fs::create_directory_symlink("/", t / "root");
  fs::create_symlink("nowhere", t / "dangling");
  fs::create_symlink("loop_b", t / "loop_a");
  fs::create_symlink("loop_a", t / "loop_b");
  fs::permissions(t / "private", fs::perms(0700));
  fs::permissions(t / "frozen", fs::perms(0555));
  set_time(t / "today", kTimeB);
  set_time(t / "private/key", kTimeA);
  set_time(t / "empty", kTimeA);
  set_time(t / "private", kTimeB);
  set_time(t / "frozen", kTimeA);
}

TEST(LinksAndFolders, ComeBackAsTheyWere) {
  ScratchDir dir;
  make_tree(dir / "t");
  RunResult r = run_zorvix({"-1", "home", "t"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");  // nothing left out: the link to / is not walked
  EXPECT_TRUE(contains(r.out, "with 8 file(s)")) << r.out;

  const RunResult x = run_zorvix_with({"-d", "home.zorvix", "out"}, dir.path(), [] {
    ::umask(022);
    return true;
  });
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  const fs::path o = dir / "out/t";
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{{"today", "notes/todo.txt"},
                                                                                     {"root", "/"},
                                                                                     {"dangling", "nowhere"},
                                                                                     {"loop_a", "loop_b"},
                                                                                     {"loop_b", "loop_a"}}) {
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(o / link))) << link;
    EXPECT_EQ(fs::read_symlink(o / link).string(), target) << link;
  }
  EXPECT_EQ(time_of(o / "today"), kTimeB);
  EXPECT_EQ(read_file(o / "notes/todo.txt"), "milk\n");
  EXPECT_TRUE(fs::is_directory(o / "empty"));
  EXPECT_EQ(mode_of(o / "private"), 0700u);
  EXPECT_EQ(mode_of(o / "frozen"), 0555u);  // set after it took its file
  EXPECT_EQ(read_file(o / "frozen/old.txt"), "kept as it was\n");
  EXPECT_EQ(time_of(o / "empty"), kTimeA);
  EXPECT_EQ(time_of(o / "private"), kTimeB);
  EXPECT_EQ(time_of(o / "private/key"), kTimeA);
  fs::permissions(o / "frozen", fs::perms(0755));  // so the scratch folder can go

  // The listing shows them; from a pipe too.
  r = run_zorvix({"-l", "home.zorvix"}, dir.path());
  EXPECT_TRUE(contains(r.out, "  lrwxrwxrwx  ")) << r.out;
  EXPECT_TRUE(contains(r.out, "  drwx------  ")) << r.out;
  EXPECT_TRUE(contains(r.out, "t/empty/\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "8 file(s), 5 folder(s)\n")) << r.out;
  fs::permissions(dir / "t/frozen", fs::perms(0755));
}

// The body form (what a reader of the plain format reads: the archive cut
// before its FF bytes) is a plain archive: each link comes out as a small
// file holding its target's text, never the target's bytes, and nothing is
// written outside the target.
TEST(LinksAndFolders, BodyFormReadsAsAPlainArchive) {
  ScratchDir dir;
  write_file(dir / "t/a.txt", "text\n");
  fs::create_directory_symlink("/etc", dir / "t/etc");
  fs::create_symlink("../../outside", dir / "t/up");
  ASSERT_EQ(run_zorvix({"-1", "arc", "t"}, dir.path()).exit_code, 0);
  write_file(dir / "plain.zorvix", body_form(read_file(dir / "arc.zorvix")));
  const RunResult r = run_zorvix({"-d", "plain.zorvix", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir / "out/t/a.txt"), "text\n");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "out/t/etc")));
  EXPECT_EQ(read_file(dir / "out/t/etc"), "/etc");
  EXPECT_EQ(read_file(dir / "out/t/up"), "../../outside");
  EXPECT_FALSE(fs::exists(dir / "outside"));
}

// An archive made to abuse a link: the link leads outside the target, and a
// file follows under the link's name. The link is made (as a link), the file
// is refused, and nothing is written outside, from a file or from a pipe.
TEST(LinksAndFolders, HostileLinkWritesNothingOutside) {
  struct Input : InputReader {
    explicit Input(const std::string& b) : source(b), left(b.size()) {}
    size_t read(uint8_t* data, size_t n) override {
      const size_t got = source.read(data, n);
      left -= got;
      return got;
    }
    uint32_t mode() const override { return 0644; }
    int64_t mtime_ns() const override { return 0; }
    const char* failure() const override { return nullptr; }
    bool grew() override { return left > 0; }
    bool changed() override { return false; }
    MemorySource source;
    size_t left;
  };
  struct Give : CompressObserver {
    std::vector<std::string> bytes;
    std::unique_ptr<InputReader> open(int32_t i) override { return std::make_unique<Input>(bytes[size_t(i)]); }
  };
  ScratchDir dir;
  const std::string outside = (dir / "outside").string();
  fs::create_directory(outside);
  Give give;
  give.bytes = {outside, "planted\n", "also planted\n"};
  const std::vector<ArchiveInput> inputs = {
      {"evil", int32_t(give.bytes[0].size()), true}, {"evil/file", 8, false}, {"evil/sub/deeper", 13, false}};
  MemorySink archive;
  MemoryTally tally;
  CompressSettings settings;
  settings.level = 1;
  compress_archive(inputs, {}, archive, settings, give, tally);
  write_file(dir / "evil.zorvix", archive.bytes());
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    fs::remove_all(dir / "out");
    const RunResult r = pipe ? run_zorvix_piped({"-d", "/dev/fd/3", "out"}, dir.path(), archive.bytes())
                             : run_zorvix({"-d", "evil.zorvix", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Skipping out/evil/file 8 -> not extracted, its path runs through")) << r.err;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "out/evil")));
    EXPECT_FALSE(fs::exists(dir / "out/evil.unverified"));
  }
}

}  // namespace
}  // namespace zorvix::test
