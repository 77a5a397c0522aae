// Extraction and comparison: writing missing files, comparing existing ones,
// and what happens with unsafe names, damaged archives and failed writes.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// A level-0 archive of the files, one plain block each.
std::string stored_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  // The list and the body are filled in one pass, so sizes and names stand in the header in the
  // same order as their blocks do in the body.
  std::vector<std::pair<int, std::string>> list;
  std::string body;
  for (const auto& [name, bytes] : files) {
    list.emplace_back(int(bytes.size()), name);
    // An empty file is listed with size 0 and adds no block, so the block after it belongs to the
    // next file that has bytes.
    if (!bytes.empty()) body += plain_block(bytes);
  }
  return archive_header(0, list) + body;
}

TEST(Extraction, UnsafeStoredNamesAreRefusedAndTheOtherFilesStillExtract) {
  ScratchDir dir;
  const std::string absolute = (dir / "absolute_target").string();
  write_file(dir / "x.zorvix", stored_archive({{"../escaped", "AAA"},
                                               {absolute, "BBB"},
                                               {"C:drive", "CCC"},
                                               {"ok/../../up", "DDD"},
                                               {"back\\..\\slash", "EEE"},
                                               {"/tmp/x", "FFF"},
                                               {"good/file", "kept"}}));
  fs::create_directory(dir / "out");
  RunResult r = run_zorvix({"x.zorvix", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  for (const std::string& name :
       std::vector<std::string>{"../escaped", absolute, "C:drive", "ok/../../up", "back\\..\\slash", "/tmp/x"}) {
    EXPECT_TRUE(contains(r.err, cat("Skipping out/", name, " 3 -> not extracted, unsafe name"))) << r.err;
  }
  EXPECT_EQ(read_file(dir / "out/good/file"), "kept");
  EXPECT_FALSE(fs::exists(dir / "escaped"));
  EXPECT_FALSE(fs::exists(dir / "absolute_target"));
  EXPECT_FALSE(fs::exists(dir / "up"));
  EXPECT_TRUE(!fs::is_regular_file("/tmp/x") || read_file("/tmp/x") != "FFF");
  EXPECT_EQ(tree_contents(dir / "out").size(), 1u);
}

// Control bytes in a stored name could move the cursor or clear the line
// and so hide what is said about the name: they are shown escaped.
TEST(Extraction, ControlBytesOfNamesAreShownEscaped) {
  ScratchDir dir;
  write_file(dir / "x.zorvix",
             stored_archive({{"../\x1B[2K\x1B[1Ahidden", "AAA"}, {"tab\tdel\x7F\x01", "BBB"}, {"caf\xC3\xA9", "CCC"}}));
  RunResult r = run_zorvix({"x.zorvix", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "Skipping out/../\\x1b[2K\\x1b[1Ahidden 3 -> not extracted, unsafe name")) << r.err;
  EXPECT_TRUE(contains(r.out, "Extracting out/caf\xC3\xA9 3 -> done")) << r.out;  // other bytes as they are
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
#if defined(_WIN32)
  // Windows names cannot hold control bytes: the file is refused.
  EXPECT_TRUE(contains(r.err, "Skipping out/tab\\tdel\\x7f\\x01 3 -> not extracted")) << r.err;
#else
  EXPECT_TRUE(contains(r.out, "Extracting out/tab\\tdel\\x7f\\x01 3 -> done")) << r.out;
  EXPECT_EQ(read_file(dir / "out/tab\tdel\x7F\x01"), "BBB");
#endif
}

TEST(Extraction, ComparisonReportsTheFirstDifference) {
  struct Case {
    std::string on_disk;
    std::string report;
    int exit_code;
  } cases[] = {
      {"abcdef", "identical   \n", 0},
      {"abXdeY", "differ at 2: file=88 archive=99\n", 1},
      {"abc", "differ at 3: file=-1 archive=100\n", 1},
      {"abcdefg", "file is longer\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_disk);
    ScratchDir dir;
    write_file(dir / "x.zorvix", stored_archive({{"f", "abcdef"}, {"g", "next"}}));
    write_file(dir / "f", c.on_disk);
    RunResult r = run_zorvix({"x.zorvix"}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    // A difference is a problem, told on standard error.
    EXPECT_TRUE(contains(c.exit_code == 0 ? r.out : r.err, cat("Comparing ./f 6 -> ", c.report))) << r.out << r.err;
    // Every byte of f was decoded, so g comes out right.
    EXPECT_EQ(read_file(dir / "g"), "next");
    EXPECT_EQ(read_file(dir / "f"), c.on_disk);
  }
}

TEST(Extraction, MissingDirectoriesAreCreatedWithOneMessageEach) {
  ScratchDir dir;
  // The second file shares the directory sub with the first, which must not bring a second message
  // about sub.
  write_file(dir / "x.zorvix", stored_archive({{"sub/dir/f", "1"}, {"sub/g", "2"}}));
  RunResult r = run_zorvix({"x.zorvix", "x"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  // Matching one unbroken string checks the order as well: parents before children, all of them
  // before the first file, and nothing in between.
  EXPECT_TRUE(contains(r.out,
                       "Created directory x\nCreated directory x/sub\nCreated directory x/sub/dir\n"
                       "Extracting x/sub/dir/f 1 -> done        \nExtracting x/sub/g 1 -> done"))
      << r.out;
}

TEST(Extraction, FileThatCannotBeCreatedIsSkippedAndTheNextOneExtracts) {
  ScratchDir dir;
  write_file(dir / "x.zorvix", stored_archive({{"block/f", "lost"}, {"h", "kept"}}));
  write_file(dir / "block", "a file where a directory is needed");
  RunResult r = run_zorvix({"x.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "Skipping ./block/f 4 -> not extracted\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "./block/f: ")) << r.err;
  EXPECT_EQ(read_file(dir / "h"), "kept");
}

#if !defined(_WIN32)  // permissions, another user and file-size limits
TEST(Extraction, ArchiveWithoutWriteAccessStillExtracts) {
  ScratchDir dir;
  write_file(dir / "f", "read only");
  ASSERT_EQ(run_zorvix({"-1", "f"}, dir.path()).exit_code, 0);
  fs::create_directory(dir / "out");
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir / "out", fs::perms::all);
  fs::permissions(dir / "f.zorvix", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunResult r = run_zorvix_unprivileged({"-d", "f.zorvix", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir / "out/f"), "read only");
}

TEST(Extraction, ExistingFileThatCannotBeReadIsNotOverwritten) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  write_file(dir / "x.zorvix", stored_archive({{"f", "from the archive"}}));
  write_file(dir / "f", "precious");
  // Writable but not readable for the user who extracts.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "f").c_str(), 65534, 65534), 0);
  }
  fs::permissions(dir / "f", fs::perms::owner_write);
  RunResult r = run_zorvix_unprivileged({"x.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(contains(r.err, "Skipping ./f 16 -> not extracted\n")) << r.err;
  fs::permissions(dir / "f", fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(read_file(dir / "f"), "precious");
}

// A write that cannot succeed (here EFBIG, past the file-size limit; a full
// disk or a read-only file system alike) stops the run at once, leaving no
// partial file: decoding on would only spend the time of a full run.
TEST(Extraction, FailedWriteStopsTheRunAndLeavesNoFile) {
  ScratchDir dir;
  const std::string big = random_bytes(300000, 7);
  write_file(dir / "x.zorvix", stored_archive({{"big", big}, {"small", "fits"}}));
  RunResult r = run_zorvix_file_limit({"x.zorvix", "out"}, dir.path(), 100000);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(contains(r.err, "Extracting out/big 300000 -> not written, extraction stopped\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "out/big: File too large")) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out/big"));
  EXPECT_FALSE(fs::exists(dir / "out/small"));
  for (const auto& e : fs::directory_iterator(dir / "out")) ADD_FAILURE() << "left behind: " << e.path();
}
#endif

// What the format allows is read: a block of length 0 stands for nothing,
// and a code payload that holds no bytes is followed by the next prefix.
TEST(Extraction, EmptyBlocksAndEmptyCodePayloadsAreRead) {
  const struct {
    const char* what;
    // The bodies contain zero bytes, at which a plain literal would end, so the length is passed
    // along. The first is 5+5+5=15, the second 5+2+5+5+3=20 and the third 5+8+8+5=26. A changed
    // literal needs its number changed too.
    std::string body;
  } cases[] = {
      {"empty block before the data", std::string("\0\0\0\0\0"
                                                  "\0\0\0\0\x05"
                                                  "hello",
                                                  15)},
      {"empty block between blocks", std::string("\0\0\0\0\x02"
                                                 "he"
                                                 "\x01\0\0\0\0"
                                                 "\0\0\0\0\x03"
                                                 "llo",
                                                 20)},
      {"code payload of no bytes", std::string("\x02\0\0\0\x05"
                                               "\0\0\0\0\0\0\0\0"
                                               "\0\0\0\x05\0\0\0\0"
                                               "hello",
                                               26)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir / "z.zorvix", archive_header(0, {{5, "z"}}) + c.body);
    RunResult r = run_zorvix({"-d", "z.zorvix", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(dir / "out/z"), "hello");
  }
}

// An archive cut short cannot vouch for its files: without a trailer only
// the body's end tells a cut, so every file decoded before it is kept under
// its marked name, the file under way with the bytes it got, never under its
// own name and never thrown away; the files after it are not reached.
TEST(Extraction, CutShortBodyIsReported) {
  struct Case {
    const char* level;
    size_t cut;  // bytes taken off the end
    const char* incomplete;
  } cases[] = {{"-0", 5000, "b"}, {"-1", 5000, "b"}, {"-0", 1, "c"}, {"-1", 20, "b"}};
  const std::string a = random_bytes(3000, 1);
  const std::string b = random_bytes(9000, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(cat(c.level, " less ", std::to_string(c.cut)));
    ScratchDir dir;
    write_file(dir / "in/a", a);
    write_file(dir / "in/b", b);
    write_file(dir / "in/c", "tail");
    ASSERT_EQ(run_zorvix({c.level, "arc", "in/a", "in/b", "in/c"}, dir.path()).exit_code, 0);
    // The body form, as an older build wrote it.
    std::string archive = body_form(read_file(dir / "arc.zorvix"));
    write_file(dir / "arc.zorvix", archive.substr(0, archive.size() - c.cut));
    RunResult r = run_zorvix({"arc.zorvix", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.out, "Extracting out/a 3000 -> done")) << r.out;
    if (std::string(c.incomplete) == "b") {
      EXPECT_TRUE(
          contains(r.err, "Extracting out/b 9000 -> incomplete, the archive is cut short, kept as out/b.unverified\n"))
          << r.err;
      EXPECT_TRUE(contains(r.err, "Skipping out/c 4 -> not extracted, the archive is cut short\n")) << r.err;
      ASSERT_TRUE(fs::exists(dir / "out/b.unverified"));
      EXPECT_LT(fs::file_size(dir / "out/b.unverified"), b.size());
    } else {
      EXPECT_TRUE(contains(r.out, "Extracting out/b 9000 -> done")) << r.out;
      EXPECT_TRUE(contains(r.err, "out/b: unverified, the archive is cut short, kept as out/b.unverified\n")) << r.err;
      EXPECT_TRUE(
          contains(r.err, "Extracting out/c 4 -> incomplete, the archive is cut short, kept as out/c.unverified\n"))
          << r.err;
      EXPECT_EQ(read_file(dir / "out/b.unverified"), b);
      EXPECT_EQ(read_file(dir / "out/c.unverified"), "tai");
    }
    EXPECT_TRUE(contains(r.err, "out/a: unverified, the archive is cut short, kept as out/a.unverified\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "Not all went well: ")) << r.err;
    EXPECT_EQ(read_file(dir / "out/a.unverified"), a);
    for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(fs::exists(dir / "out" / name)) << name;
  }
}

TEST(Extraction, HugeListedSizeOverAShortBodyEndsPromptly) {
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    ScratchDir dir;
    write_file(dir / "x.zorvix", archive_header(level, {{2000000000, "huge"}, {1, "after"}}) + "\x01\x02\x03");
    RunResult r = run_zorvix({"x.zorvix"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "huge 2000000000 -> incomplete, the archive is cut short")) << r.err;
    EXPECT_TRUE(contains(r.err, "Skipping ./after 1 -> not extracted")) << r.err;
  }
}

}  // namespace
}  // namespace zorvix::test
