// A file of 3 GiB, more than a plain archive holds: compressed without -p,
// the archive is parted by itself (and says so), the file goes into pieces
// of the part size, and it comes back byte for byte. The file is sparse, so
// it costs little to make; the archive and the extracted copy take about
// 3 GiB each, which the test checks for first.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

constexpr int64_t kGiB = int64_t(1) << 30;
constexpr int64_t kSize = 3 * kGiB;

// Where the file holds bytes other than zeros: its start, across 2 GiB (the
// plain format's limit), across 1 GiB (a piece's end for any part size that
// divides it) and its end.
struct Patch {
  int64_t offset;
  size_t size;
};
const Patch kPatches[] = {{0, 65536}, {2 * kGiB - 40000, 80000}, {kGiB - 3, 7}, {kSize - 4096, 4096}};

// Whether the two files hold the same bytes, read a chunk at a time.
bool same_bytes(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ca(size_t(1) << 22), cb(ca.size());
  while (fa && fb) {
    fa.read(ca.data(), std::streamsize(ca.size()));
    fb.read(cb.data(), std::streamsize(cb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ca.begin(), ca.begin() + fa.gcount(), cb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

TEST(PartedLarge, ThreeGiBFileMakesTheArchivePartedAndComesBack) {
  ScratchDir dir;
  // The archive, the extracted copy, and the parts waiting to join the
  // archive (two at a time here, each an eighth of the input at most).
  const int64_t needed = 2 * kSize + kGiB;
  const int64_t available = int64_t(fs::space(dir.path()).available);
  if (available < needed) {
    GTEST_SKIP() << "needs " << needed / kGiB << " GiB free in " << dir.path() << ", has " << available / kGiB
                 << " GiB";
  }
  const fs::path big = dir / "big.bin";
  { std::ofstream f(big, std::ios::binary); }
  fs::resize_file(big, uintmax_t(kSize));  // sparse where the system allows
  {
    std::fstream f(big, std::ios::binary | std::ios::in | std::ios::out);
    for (const Patch& p : kPatches) {
      const std::string bytes = random_bytes(p.size, uint32_t(p.offset));
      f.seekp(std::streamoff(p.offset));
      f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    ASSERT_TRUE(f.good());
  }
  ASSERT_EQ(int64_t(fs::file_size(big)), kSize);

  ScopedVariable part_size("ZORVIX_PART_SIZE", nullptr);  // the rule's part size
  ScopedVariable threads("ZORVIX_THREADS", "2");
  RunResult r = run_zorvix({"-0", "big.bin"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "big.bin is 2 GiB or larger, which only a parted archive holds: the archive is parted\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "big.bin (piece 1 of ")) << r.out;
  const fs::path archive = dir / "big.bin.zorvix";
  {
    std::ifstream f(archive, std::ios::binary);
    char magic[8] = {};
    f.read(magic, 8);
    EXPECT_EQ(std::string(magic, 8), "zorvixP1");
  }
  EXPECT_GT(int64_t(fs::file_size(archive)), kSize);  // level 0 stores
  EXPECT_FALSE(has_temporary_archive(dir.path()));

  r = run_zorvix({"-l", "big.bin.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, cat(std::to_string(kSize), "  "))) << r.out;
  EXPECT_TRUE(contains(r.out, "part(s) of at most")) << r.out;

  r = run_zorvix({"-d", "big.bin.zorvix", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, cat("Extracting out/big.bin ", std::to_string(kSize), " -> done"))) << r.out;
  EXPECT_TRUE(same_bytes(dir / "out/big.bin", big));
  // The space goes back at once, not when the scratch folder goes.
  fs::remove(archive);
  fs::remove_all(dir / "out");
}

}  // namespace
}  // namespace zorvix::test
