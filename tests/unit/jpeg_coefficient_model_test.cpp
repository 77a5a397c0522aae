// The JPEG coefficient model: its tables appear with the first scan header,
// and the archives it takes part in are exact, against archives made by a
// second implementation (when the shared reference folder is present) and
// against golden archives of our own test images.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jpeg_test_stream.h"

namespace zorvix::test {
namespace {

TEST(JpegCoefficientModel, TablesAreBuiltAtTheFirstScanHeader) {
  JpegFeeder f;
  const std::string header = grey_header();
  const size_t scan_header = header.size() - 10;
  f.feed(random_bytes(200, 2) + header.substr(0, scan_header));
  const int64_t before = f.tally().current();
  f.feed(header.substr(scan_header, 4));  // marker and length
  EXPECT_EQ(f.tally().current(), before);
  EXPECT_EQ(f.predicted_bits(), 0);
  f.feed(header.substr(scan_header + 4, 1));  // the component count
  EXPECT_GT(f.tally().current(), before + 9 * 65536);  // the level-0 context table and more
}

std::string body_of(const std::string& archive) { return archive.substr(archive.find('\x1A') + 1); }

size_t first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Recodes the block stream stored in the level-0 reference archive.
std::string recode(const std::string& block_stream, int level) {
  std::FILE* out = temp_file();
  {
    MemoryTally tally;
    ArchiveCoder coder(CoderMode::compress, out, level, tally);
    for (char c : block_stream) coder.compress_byte(uint8_t(c));
    coder.flush();
  }
  std::string body = stream_contents(out);
  std::fclose(out);
  return body;
}

TEST(JpegCoefficientModel, MatchesTheReferenceArchives) {
  const fs::path shared = shared_dir();
  ZORVIX_NEED_SHARED(!shared.empty(), "the shared reference folder");
  const fs::path archives = shared / "reference" / "archives";
  struct Case {
    const char* name;
    int level;
  };
  // multi: a BMP, then a JPEG, then x86 code, in one run of the models.
  const Case cases[] = {{"photo444.jpg", 1}, {"photo444.jpg", 5}, {"photo420r.jpg", 1},
                        {"photo420r.jpg", 5}, {"multi", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(c.level));
    const std::string stored = body_of(read_file(archives / (std::string(c.name) + ".0.zorvix")));
    const std::string expected =
        body_of(read_file(archives / (std::string(c.name) + "." + std::to_string(c.level) + ".zorvix")));
    const std::string body = recode(stored, c.level);
    EXPECT_EQ(first_difference(body, expected), expected.size());
    EXPECT_EQ(body.size(), expected.size());
  }
}

// Golden archive bodies of two test images; ZORVIX_UPDATE_GOLDEN=1 rewrites
// them (a deliberate format change only).
TEST(JpegCoefficientModel, GoldenArchivesAreUnchanged) {
  const fs::path data = source_dir() / "tests" / "unit" / "data";
  const bool update = std::getenv("ZORVIX_UPDATE_GOLDEN") != nullptr;
  for (const char* name : {"jpeg_444.jpg", "jpeg_420_restart.jpg"}) {
    for (int level : {1, 5}) {
      SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
      std::string printed;
      const std::string body = compress_files({fixture(name)}, level, &printed);
      EXPECT_EQ(printed, "JPEG 64x48 ");
      const fs::path golden = data / (std::string(name) + "." + std::to_string(level) + ".body");
      if (update) write_file(golden, body);
      const std::string expected = read_file(golden);
      EXPECT_EQ(first_difference(body, expected), expected.size());
      EXPECT_EQ(body.size(), expected.size());
      EXPECT_LT(body.size(), fixture(name).size());
    }
  }
}

}  // namespace
}  // namespace zorvix::test
