// The JPEG coefficient model: its tables appear with the first scan header.
// The archives it takes part in are checked whole: the golden archives of
// tests/golden and the shared reference archives.
#include <gtest/gtest.h>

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
  f.feed(header.substr(scan_header + 4, 1));           // the component count
  EXPECT_GT(f.tally().current(), before + 9 * 65536);  // the level-0 context table and more
}

}  // namespace
}  // namespace zorvix::test
