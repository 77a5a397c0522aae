// What the archive keeps beside the bytes, and the ways of checking it: modes
// and times restored, test mode (-t) writing nothing, the listing (-l),
// extraction by name, compare mode against a damaged archive, a file that
// changes while it is read, and the trailer's layout frozen in a golden file.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <map>

#include "codec/archive_trailer.h"
#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// Every entry below dir (relative name -> size, -1 for a folder): what a run
// that writes nothing must leave as it found.
std::map<std::string, int64_t> snapshot(const fs::path& dir) {
  std::map<std::string, int64_t> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    entries[fs::relative(e.path(), dir).string()] = e.is_directory() ? -1 : int64_t(e.file_size());
  }
  return entries;
}

// The archive arc.zorvix of in/a, in/d/x, in/d/y, in/z, made in dir and
// stored as a, d/x, d/y and z; at level 0 (the default here) a changed body
// byte changes one file's bytes and nothing else.
std::string make_tree_archive(const ScratchDir& dir, int level = 0) {
  write_file(dir / "in/a", random_bytes(3000, 1));
  write_file(dir / "in/d/x", "x in d\n");
  write_file(dir / "in/d/y", random_bytes(900, 2));
  write_file(dir / "in/z", "last\n");
  const RunResult r = run_zorvix({cat("-", std::to_string(level)), "arc", "in/a", "in/d", "in/z"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return read_file(dir / "arc.zorvix");
}

// Where the stored bytes of in/a begin in a level-0 archive of
// make_tree_archive(): after the header and the block's five bytes.
size_t level0_first_file_byte(const std::string& archive) { return archive.find('\x1A') + 1 + 5; }

TEST(TestMode, GoodArchiveExitsZeroAndWritesNothing) {
  ScratchDir dir;
  make_tree_archive(dir, 1);
  const auto before = snapshot(dir.path());
  const RunResult r = run_zorvix({"-t", "arc.zorvix"}, dir.path());
  const std::string out = without_progress(r.out);
  EXPECT_EQ(r.exit_code, 0) << out;
  EXPECT_TRUE(contains(out, "Testing a 3000 -> ok\n")) << out;
  EXPECT_TRUE(contains(out, "Testing z 5 -> ok\nAll 4 file(s) ok\n")) << out;
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A changed byte inside one file's stored bytes: that file's line says so.
TEST(TestMode, DamagedArchiveExitsOneWithTheDamagedFilesLine) {
  ScratchDir dir;
  std::string archive = make_tree_archive(dir);
  archive[level0_first_file_byte(archive) + 100] ^= 0x20;
  write_file(dir / "bad.zorvix", archive);
  const auto before = snapshot(dir.path());
  const RunResult r = run_zorvix({"-t", "bad.zorvix"}, dir.path());
  const std::string out = without_progress(r.out);
  EXPECT_EQ(r.exit_code, 1) << out;
  EXPECT_TRUE(contains(r.err, "Testing a 3000 -> damaged\n")) << r.err;
  EXPECT_TRUE(contains(out, "Testing d/x 7 -> ok\n")) << out;
  EXPECT_TRUE(contains(r.err, "1 of 4 file(s) failed their check")) << r.err;
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Only an archive that has no trailer is said to have no checksums; one
// whose trailer is damaged is said to be damaged.
TEST(TestMode, ArchiveWithoutTrailerSaysItHasNoChecksums) {
  const char kNoChecksums[] = "the archive has no checksums";
  ScratchDir dir;
  const std::string archive = make_tree_archive(dir, 1);
  write_file(dir / "old.zorvix", body_form(archive));
  RunResult r = run_zorvix({"-t", "old.zorvix"}, dir.path());
  std::string out = without_progress(r.out);
  EXPECT_EQ(r.exit_code, 0) << out;
  EXPECT_TRUE(contains(out, cat("old.zorvix: ", kNoChecksums, " (made by an older zorvix, or cut just before"))) << out;

  std::string damaged = archive;
  damaged[damaged.size() - 40] ^= 1;  // inside the trailer's own checksummed bytes
  write_file(dir / "bad.zorvix", damaged);
  r = run_zorvix({"-t", "bad.zorvix"}, dir.path());
  out = without_progress(r.out);
  EXPECT_EQ(r.exit_code, 1) << out;
  EXPECT_TRUE(contains(r.err, "bad.zorvix: the trailer is damaged: each file is checked against its entry")) << r.err;
  EXPECT_TRUE(contains(out, "Testing a 3000 -> ok\n")) << out;  // its entry still matches
  EXPECT_FALSE(contains(out + r.err, kNoChecksums)) << out;
#if !defined(_WIN32)
  // From a pipe, a damaged body hides whether a trailer follows it.
  damaged = archive;
  damaged[archive.find('\x1A') + 200] ^= 1;
  r = run_zorvix_piped({"-t", "/dev/fd/3"}, dir.path(), damaged);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_FALSE(contains(r.out + r.err, kNoChecksums)) << r.out;
#endif
}

// Named extraction: the named files and folders only; the files before and
// between them are decoded and dropped without a word, so those named come
// out right; a name that matches nothing is reported and fails the run.
TEST(NamedExtraction, OnlyTheNamedFilesAndFoldersAreWritten) {
  ScratchDir dir;
  make_tree_archive(dir, 1);
  RunResult r = run_zorvix({"-d", "arc.zorvix", "out", "d/", "z"}, dir.path());
  std::string out = without_progress(r.out);
  EXPECT_EQ(r.exit_code, 0) << out;
  EXPECT_FALSE(contains(out, "a 3000")) << out;
  fs::remove_all(dir / "in/a");
  EXPECT_TRUE(tree_contents(dir / "out") == tree_contents(dir / "in")) << out;

  r = run_zorvix({"-d", "arc.zorvix", "out2", "z", "nothing", "d/x/"}, dir.path());
  out = without_progress(r.out);
  EXPECT_EQ(r.exit_code, 1) << out;
  EXPECT_TRUE(contains(r.err, "nothing: not in the archive\n")) << r.err;
  EXPECT_EQ(read_file(dir / "out2/z"), "last\n");
  EXPECT_EQ(read_file(dir / "out2/d/x"), "x in d\n");
  EXPECT_FALSE(fs::exists(dir / "out2/d/y"));
  EXPECT_FALSE(fs::exists(dir / "out2/a"));
}

// From a regular file, whose trailer judges each file as it ends, decoding
// stops once the last file asked for is out: what follows is never decoded
// (damage there is not seen, and -t says the body's end was not checked),
// and a name that picks nothing is told before anything is decoded.
TEST(NamedExtraction, StopsOnceTheLastNamedFileIsOut) {
  ScratchDir dir;
  std::string archive = make_tree_archive(dir, 1);
  archive[body_form(archive).size() - 2] ^= 0x10;  // inside the last file, z
  write_file(dir / "late.zorvix", archive);
  RunResult r = run_zorvix({"-d", "late.zorvix", "out", "a", "d/x"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir / "out/a"), random_bytes(3000, 1));
  EXPECT_EQ(read_file(dir / "out/d/x"), "x in d\n");
  r = run_zorvix({"-t", "late.zorvix", "a"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "All 1 file(s) ok; decoding stopped after the last file asked for")) << r.out;
  // Asked for the last file, it decodes all and sees the damage.
  r = run_zorvix({"-t", "late.zorvix", "z"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // Nothing picked: nothing decoded, nothing made.
  r = run_zorvix({"-d", "late.zorvix", "none", "nothing"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "nothing: not in the archive\nNot all went well: 1 not in the archive (nothing)\n");
  EXPECT_FALSE(fs::exists(dir / "none"));
}

#if !defined(_WIN32)  // Windows keeps no rwx bits
// Comparing: bytes that are the archive's, under a mode that is not, are a
// difference.
TEST(CompareMode, AModeThatDiffersIsReported) {
  ScratchDir dir;
  make_tree_archive(dir);
  fs::permissions(dir / "in/z", fs::perms(0600));  // archived with the umask's mode, 0644 or so
  const RunResult r = run_zorvix({"arc.zorvix", "in"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "Comparing in/z 5 -> identical bytes, but its mode is -rw------- where the archive's is"))
      << r.err;
  EXPECT_TRUE(contains(r.out, "Comparing in/a 3000 -> identical")) << r.out;
}
#endif

// Extracting over identical files compares them; when the archive's copy
// fails its checksum the archive, not the file, is said to be at fault.
TEST(CompareMode, DamagedArchiveIsReportedAsTheDamagedCopy) {
  ScratchDir dir;
  std::string archive = make_tree_archive(dir);
  archive[level0_first_file_byte(archive) + 100] ^= 0x20;
  write_file(dir / "bad.zorvix", archive);
  const RunResult r = run_zorvix({"bad.zorvix", "in"}, dir.path());
  const std::string out = without_progress(r.out);
  EXPECT_EQ(r.exit_code, 1) << out;
  EXPECT_TRUE(contains(r.err, "Comparing in/a 3000 -> the archive's copy is damaged\n")) << r.err;
  EXPECT_TRUE(contains(out, "Comparing in/z 5 -> identical")) << out;
  EXPECT_EQ(read_file(dir / "in/a"), random_bytes(3000, 1));
#if !defined(_WIN32)
  // From a pipe the checksums come at the end: the same report.
  const RunResult p = run_zorvix_piped({"-d", "/dev/fd/3", "in"}, dir.path(), archive);
  EXPECT_EQ(p.exit_code, 1) << p.out;
  EXPECT_TRUE(contains(p.err, "in/a: the archive's copy is damaged\n")) << p.err;
#endif
}

#if !defined(_WIN32)

// Times the tests give their inputs: nanoseconds since 1970.
constexpr int64_t kTimeA = 981173106123456789;  // 2001-02-03 04:05:06.123456789 UTC
constexpr int64_t kTimeB = 1700000000000000001;

void set_mtime(const fs::path& p, int64_t ns) {
  struct timespec t[2];
  t[0].tv_sec = 0;
  t[0].tv_nsec = UTIME_OMIT;
  int64_t sec = ns / 1000000000, nsec = ns % 1000000000;
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  t[1].tv_sec = time_t(sec);
  t[1].tv_nsec = long(nsec);
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
}

struct Stat {
  unsigned mode;
  int64_t mtime_ns;
};

Stat stat_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return {0, -1};
  return {unsigned(st.st_mode & 07777), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// in/a 0600 at kTimeA, in/b 0755 at kTimeB, archived at level 1 as arc.zorvix.
std::string make_mode_archive(const ScratchDir& dir) {
  write_file(dir / "in/a", "private\n");
  write_file(dir / "in/b", "#!/bin/sh\necho run\n");
  fs::permissions(dir / "in/a", fs::perms(0600));
  fs::permissions(dir / "in/b", fs::perms(0755));
  set_mtime(dir / "in/a", kTimeA);
  set_mtime(dir / "in/b", kTimeB);
  const RunResult r = run_zorvix({"-1", "arc", "in"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return read_file(dir / "arc.zorvix");
}

// Extracts the archive into dir/out from a regular file or a pipe, with the
// umask set in the child.
RunResult extract_with_umask(const ScratchDir& dir, const std::string& archive, bool pipe, mode_t mask) {
  fs::remove_all(dir / "out");
  const auto set_mask = [mask] {
    ::umask(mask);
    return true;
  };
  if (pipe) return run_zorvix_piped({"-d", "/dev/fd/3", "out"}, dir.path(), archive, set_mask);
  write_file(dir / "x.zorvix", archive);
  return run_zorvix_with({"-d", "x.zorvix", "out"}, dir.path(), set_mask);
}

TEST(Restore, ModesAndTimesComeBackMaskedByTheUmask) {
  ScratchDir dir;
  const std::string archive = make_mode_archive(dir);
  // The file system may keep coarser times than nanoseconds: what it kept of
  // the inputs is what must come back.
  const int64_t time_a = stat_of(dir / "in/a").mtime_ns;
  const int64_t time_b = stat_of(dir / "in/b").mtime_ns;
  EXPECT_EQ(time_a / 1000000000, kTimeA / 1000000000);
  for (bool pipe : {false, true}) {
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
      SCOPED_TRACE(cat(pipe ? "pipe" : "file", ", umask 0", std::to_string(mask / 8), std::to_string(mask % 8)));
      const RunResult r = extract_with_umask(dir, archive, pipe, mask);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      const Stat a = stat_of(dir / "out/in/a");
      const Stat b = stat_of(dir / "out/in/b");
      EXPECT_EQ(a.mode, 0600u & ~unsigned(mask));
      EXPECT_EQ(b.mode, 0755u & ~unsigned(mask));
      EXPECT_EQ(a.mtime_ns, time_a);
      EXPECT_EQ(b.mtime_ns, time_b);
      EXPECT_EQ(read_file(dir / "out/in/b"), "#!/bin/sh\necho run\n");
    }
  }
}

// The body form (no trailer: an older build's archive) stores neither: files
// get 0666 & ~umask and the time of extraction.
TEST(Restore, ArchiveWithoutTrailerGivesTheDefaultModeAndTheExtractionTime) {
  ScratchDir dir;
  const std::string archive = body_form(make_mode_archive(dir));
  const auto now_ns = [] {
    return int64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  for (bool pipe : {false, true}) {
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
      SCOPED_TRACE(cat(pipe ? "pipe" : "file", ", umask ", std::to_string(mask)));
      const int64_t before = now_ns();
      const RunResult r = extract_with_umask(dir, archive, pipe, mask);
      const int64_t after = now_ns();
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      for (const char* name : {"out/in/a", "out/in/b"}) {
        const Stat s = stat_of(dir / name);
        EXPECT_EQ(s.mode, 0666u & ~unsigned(mask)) << name;
        // A second of slack: file systems stamp from a coarser clock.
        EXPECT_GE(s.mtime_ns, before - 1000000000) << name;
        EXPECT_LE(s.mtime_ns, after + 1000000000) << name;
      }
    }
  }
}

// -t from a pipe: nothing written when all is well, the damaged file's line
// when not.
TEST(TestMode, FromAPipe) {
  ScratchDir dir;
  std::string archive = make_tree_archive(dir);
  const auto before = snapshot(dir.path());
  RunResult r = run_zorvix_piped({"-t", "/dev/fd/3"}, dir.path(), archive);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Testing a 3000 -> ok\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "All 4 file(s) ok\n")) << r.out;
  EXPECT_EQ(snapshot(dir.path()), before);

  archive[level0_first_file_byte(archive) + 100] ^= 0x20;
  r = run_zorvix_piped({"-t", "/dev/fd/3"}, dir.path(), archive);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(contains(r.err, "Testing a 3000 -> damaged\n")) << r.err;
  EXPECT_TRUE(contains(r.out, "Testing z 5 -> ok\n")) << r.out;
  EXPECT_FALSE(contains(r.out + r.err, "no checksums")) << r.out;
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The listing: the level, a line per file with its size, mode and time
// (the names shown escaped), a total; from a pipe too, whose trailer comes
// last: the body is read through, undecoded. Names pick lines; one that
// picks none fails.
TEST(List, ShowsSizesModesTimesEscapedNamesAndATotal) {
  ScratchDir dir;
  make_mode_archive(dir);
  write_file(dir / "in/e\x1b", "escape\n");
  fs::permissions(dir / "in/e\x1b", fs::perms(0640));
  set_mtime(dir / "in/e\x1b", kTimeA);
  ASSERT_EQ(run_zorvix({"-1", "arc", "in/a", "in/b", "in/e\x1b"}, dir.path()).exit_code, 0);
  const auto utc = [] { return ::setenv("TZ", "UTC", 1) == 0; };
  RunResult r = run_zorvix_with({"-l", "arc.zorvix"}, dir.path(), utc);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "arc.zorvix: level 1, 3 file(s)\n"
            "           8  -rw-------  2001-02-03 04:05:06  a\n"
            "          19  -rwxr-xr-x  2023-11-14 22:13:20  b\n"
            "           7  -rw-r-----  2001-02-03 04:05:06  e\\x1b\n"
            "          34  3 file(s)\n");

  r = run_zorvix_piped({"-l", "/dev/fd/3"}, dir.path(), read_file(dir / "arc.zorvix"), utc);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "/dev/fd/3: level 1, 3 file(s)\n"
            "           8  -rw-------  2001-02-03 04:05:06  a\n"
            "          19  -rwxr-xr-x  2023-11-14 22:13:20  b\n"
            "           7  -rw-r-----  2001-02-03 04:05:06  e\\x1b\n"
            "          34  3 file(s)\n");
  // "-" is standard input.
  r = run_zorvix_with({"-l", "-"}, dir.path(),
                      [&] { return utc() && std::freopen((dir / "arc.zorvix").c_str(), "rb", stdin) != nullptr; });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "-: level 1, 3 file(s)\n           8  -rw-------  2001-02-03 04:05:06  a\n")) << r.out;

  r = run_zorvix_with({"-l", "arc.zorvix", "b", "nothing"}, dir.path(), utc);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.out,
            "arc.zorvix: level 1, 3 file(s)\n"
            "          19  -rwxr-xr-x  2023-11-14 22:13:20  b\n"
            "          19  1 file(s)\n");
  EXPECT_EQ(r.err, "nothing: not in the archive\nNot all went well: 1 not in the archive (nothing)\n");
}

// A trailer that does not list the header's files cannot give their modes
// and times: the listing says so and fails, rather than drop them unseen.
TEST(List, TrailerThatDoesNotFitTheHeaderIsReported) {
  ScratchDir dir;
  write_file(dir / "in/a", "first\n");
  write_file(dir / "in/b", "second\n");
  ASSERT_EQ(run_zorvix({"-1", "arc", "in/a", "in/b"}, dir.path()).exit_code, 0);
  const std::string archive = read_file(dir / "arc.zorvix");
  const std::string body = body_form(archive);
  Trailer t;
  ASSERT_EQ(decode_trailer(archive.substr(body.size() + 3), t), TrailerState::valid);
  t.entries.push_back(t.entries.back());  // one entry more, every checksum made anew
  write_file(dir / "odd.zorvix", body + "\xFF\xFF\xFF" + encode_trailer(t));
  RunResult r = run_zorvix({"-l", "odd.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "           6  a\n")) << r.out;  // sizes and names only
  EXPECT_TRUE(contains(r.err, "odd.zorvix: the trailer lists 3 file(s), not 2: no modes or times are shown\n"))
      << r.err;
  // A whole trailer vouches for its header: one that differs is damaged.
  std::string other = archive;
  other[other.find("\ta") + 1] = 'x';
  write_file(dir / "other.zorvix", other);
  r = run_zorvix({"-l", "other.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "other.zorvix: the header is damaged (it does not match its checksum)")) << r.err;
}

// A file rewritten in place while it is coded (same size, other bytes) is
// reported once and fails the run; its extraction says it changed. The
// rewrite comes once the first progress count shows the file is being read.
TEST(ChangedWhileRead, IsReportedOnceAndNamedOnExtraction) {
  ScratchDir dir;
  const std::string bytes = random_bytes(400000, 3);
  write_file(dir / "f", bytes);
  set_mtime(dir / "f", kTimeA);  // the rewrite gives it another time for sure
  const fs::path out = dir / "compress.out";
  const fs::path err = dir / "compress.err";
  RunningZorvix run({"-1", "arc", "f"}, dir.path(), [&out, &err] {
    std::freopen(out.c_str(), "wb", stdout);
    std::freopen(err.c_str(), "wb", stderr);
  });
  ASSERT_TRUE(wait_until([&] { return fs::exists(out) && contains(read_file(out), "\b"); }));
  {
    const int fd = ::open((dir / "f").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string other = random_bytes(bytes.size(), 4);
    ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), ssize_t(other.size()));
    ::close(fd);
  }
  const int status = run.wait();
  const std::string said = read_file(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
  EXPECT_EQ(count_of(said, "changed while it was read"), 1u) << said;
  EXPECT_TRUE(contains(said, "f: file changed while it was read\n")) << said;

  const RunResult r = run_zorvix({"arc.zorvix", "out"}, dir.path());
  const std::string ex = without_progress(r.out);
  EXPECT_EQ(r.exit_code, 1) << ex;
  EXPECT_TRUE(contains(ex, "Extracting out/f 400000 -> done")) << ex;
  EXPECT_TRUE(contains(r.err, "out/f: changed while it was archived, it may not be a true copy\n")) << r.err;
  // Testing: the archive is as it was made; the file was not as it was read.
  const RunResult t = run_zorvix({"-t", "arc.zorvix"}, dir.path());
  EXPECT_EQ(t.exit_code, 1) << t.err;
  EXPECT_TRUE(contains(t.err, "All 1 file(s) ok as they were archived, but 1 of them came up short or changed then"))
      << t.err;
  EXPECT_FALSE(contains(t.out + t.err, "not as it was made")) << t.err;
  EXPECT_EQ(fs::file_size(dir / "out/f"), bytes.size());
}

// The trailer's layout, frozen: inputs with fixed modes and times (one before
// 1970, to fix the sign) make tests/golden/trailer.1.zorvix byte for byte,
// and extracting that file gives the modes and times back.
TEST(GoldenTrailer, IsWrittenAgainExactlyAndRestoresModesAndTimes) {
  const fs::path golden = source_dir() / "tests/golden";
  ScratchDir dir;
  fs::create_directory(dir / "in");
  fs::copy_file(golden / "in/text.txt", dir / "in/text.txt");
  fs::copy_file(golden / "in/binary.bin", dir / "in/binary.bin");
  fs::permissions(dir / "in/text.txt", fs::perms(0640));
  fs::permissions(dir / "in/binary.bin", fs::perms(0755));
  const int64_t kBefore1970 = -123456789;  // 1969-12-31 23:59:59.876543211
  set_mtime(dir / "in/text.txt", kTimeB);
  set_mtime(dir / "in/binary.bin", kBefore1970);
  if (stat_of(dir / "in/text.txt").mtime_ns != kTimeB || stat_of(dir / "in/binary.bin").mtime_ns != kBefore1970) {
    GTEST_SKIP() << "this file system does not keep nanosecond times before 1970";
  }
  RunResult r = run_zorvix({"-1", "trailer", "text.txt", "binary.bin"}, dir / "in");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(read_file(dir / "in/trailer.zorvix") == read_file(golden / "trailer.1.zorvix"))
      << "the archive format changed";

  fs::copy_file(golden / "trailer.1.zorvix", dir / "copy.zorvix");
  r = run_zorvix_with({"copy.zorvix", "out"}, dir.path(), [] {
    ::umask(0);
    return true;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out/text.txt"), read_file(golden / "in/text.txt"));
  EXPECT_EQ(stat_of(dir / "out/text.txt").mode, 0640u);
  EXPECT_EQ(stat_of(dir / "out/binary.bin").mode, 0755u);
  EXPECT_EQ(stat_of(dir / "out/text.txt").mtime_ns, kTimeB);
  EXPECT_EQ(stat_of(dir / "out/binary.bin").mtime_ns, kBefore1970);
}
#endif

}  // namespace
}  // namespace zorvix::test
