// Runs that meet a full file system or too little memory. Each must end
// with a clear message and a non-zero status, and lose nothing: no file is
// reported written that was not, no partial file or archive is left behind,
// and an older archive of the same name survives.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/run_limits.h"
#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// Fills the file system that holds dir until a write fails.
void fill(const fs::path& dir) {
  std::FILE* f = std::fopen((dir / "filler").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
}

// A full disk stops extraction at the first file it cannot take: the files
// before it are named, nothing is left half-written, and the run ends with
// the disk's error rather than decode on through the rest.
TEST(FullFileSystem, ExtractionStopsAtTheFirstFileItCannotWrite) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"first", random_bytes(20000, 31)},
      {"big", random_bytes(2000000, 32)},
      {"empty", ""},
      {"last", random_bytes(20000, 33)},
  };
  for (const bool full_from_the_start : {false, true}) {
    SCOPED_TRACE(full_from_the_start ? "full from the start" : "filled by the big file");
    ScratchDir dir;
    SmallFileSystem small(dir / "small", "1m");
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::vector<std::string> args = {"-0", "arc"};
    for (const auto& [name, bytes] : files) {
      write_file(dir / "in" / name, bytes);
      args.push_back("in/" + name);
    }
    ASSERT_EQ(run_zorvix(args, dir.path()).exit_code, 0);
    fs::create_directory(dir / "small/out");
    if (full_from_the_start) fill(small.path());

    const RunResult r = run_zorvix({"arc.zorvix", "small/out"}, dir.path());
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    const std::string stopped_at = full_from_the_start ? "first" : "big";
    EXPECT_TRUE(contains(r.err, cat("small/out/", stopped_at, ": No space left on device\n"))) << r.err;
    EXPECT_TRUE(contains(
        r.err, cat("Extracting small/out/", stopped_at, " ", std::to_string(full_from_the_start ? 20000 : 2000000),
                   " -> not written, extraction stopped\n")))
        << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "small/out")) left.push_back(e.path().filename().string());
    if (full_from_the_start) {
      EXPECT_TRUE(left.empty()) << left.size();
    } else {
      ASSERT_EQ(left, std::vector<std::string>{"first"});
      EXPECT_EQ(read_file(dir / "small/out/first"), files[0].second);
    }
  }
}

TEST(FullFileSystem, CompressionKeepsTheOlderArchiveAndLeavesNoPartialOne) {
  for (const char* level : {"-0", "-1"}) {
    SCOPED_TRACE(level);
    ScratchDir dir;
    SmallFileSystem small(dir / "small", "256k");
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    write_file(dir / "in/data", random_bytes(3000000, 34));
    const std::string older = "an older archive that must survive";
    write_file(dir / "small/data.zorvix", older);
    const RunResult r = run_zorvix({level, "small/data", "in/data"}, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "small/data.zorvix: No space left on device\n")) << r.err;
    // Stopped at the first write the disk refused, inside the file.
    EXPECT_TRUE(contains(r.err, "in/data 3000000 -> stopped\n")) << r.err;
    EXPECT_FALSE(contains(r.out, "in/data 3000000 -> ")) << r.out;
    EXPECT_FALSE(contains(r.out, "Time ")) << r.out;
    EXPECT_EQ(read_file(dir / "small/data.zorvix"), older);
    EXPECT_FALSE(has_temporary_archive(small.path()));
  }
}

// Level 9 needs 3.7 GB of address space; these runs get 1 GiB.
constexpr uint64_t kTooLittle = uint64_t(1) << 30;

TEST(OutOfMemory, CompressionEndsClearlyAndKeepsTheOlderArchive) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  ScratchDir dir;
  write_file(dir / "f", random_bytes(5000, 35));
  const std::string older = "an older archive that must survive";
  write_file(dir / "arc.zorvix", older);
  const RunResult r = run_zorvix_limited({"-9", "arc", "f"}, dir.path(), RunLimits{60, kTooLittle});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "Out of memory\n")) << r.err;
  EXPECT_FALSE(contains(r.out, "Time ")) << r.out;
  EXPECT_EQ(read_file(dir / "arc.zorvix"), older);
  EXPECT_FALSE(has_temporary_archive(dir.path()));
}

TEST(OutOfMemory, ExtractionEndsClearlyAndLeavesNoPartialFile) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  ScratchDir dir;
  // The models are built as the first byte is decoded: the body's bytes
  // never matter here.
  write_file(dir / "x.zorvix", archive_header(9, {{5000, "sub/f"}}) + random_bytes(3000, 36));
  const RunResult r = run_zorvix_limited({"x.zorvix", "out"}, dir.path(), RunLimits{60, kTooLittle});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "Extracting out/sub/f 5000 -> Out of memory\n")) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out/sub/f"));
}

}  // namespace
}  // namespace zorvix::test
