// JPEG files of every kind the parser meets, coded into one archive and
// extracted again, at levels of both model sets.
#include <gtest/gtest.h>

#include "jpeg_test_stream.h"

namespace zorvix::test {
namespace {

// A copy of the JPEG with an APP1 segment after its APP0 that holds a whole
// thumbnail JPEG.
std::string with_thumbnail(const std::string& jpeg, const std::string& thumbnail) {
  const size_t app0_end = 4 + (uint8_t(jpeg[4]) << 8 | uint8_t(jpeg[5]));
  return jpeg.substr(0, app0_end) + segment(0xE1, "Exif" + bytes({0, 0}) + thumbnail) + jpeg.substr(app0_end);
}

TEST(JpegRoundTrip, EveryKindAtLevels1358) {
  const std::string jpeg444 = fixture("jpeg_444.jpg");
  const std::vector<std::string> files = {
      jpeg444,
      fixture("jpeg_420_restart.jpg"),
      fixture("jpeg_422_optimized.jpg"),
      fixture("jpeg_grey.jpg"),
      fixture("jpeg_progressive.jpg"),
      random_bytes(3000, 11) + jpeg444 + "and some text after it\n",
      with_thumbnail(jpeg444, fixture("jpeg_grey.jpg")),
      jpeg444.substr(0, jpeg444.size() / 2),  // cut inside its scan
      fixture("jpeg_grey.jpg"),
  };
  std::vector<size_t> sizes;
  for (const std::string& f : files) sizes.push_back(f.size());
  // Each file's line of the run shows the model's notice of every JPEG it
  // meets: none for the progressive file.
  const auto notices = [](const std::string& printed) {
    size_t n = 0;
    for (size_t at = printed.find("JPEG "); at != std::string::npos; at = printed.find("JPEG ", at + 1)) {
      EXPECT_EQ(printed.compare(at, 11, "JPEG 64x48 "), 0) << printed;
      ++n;
    }
    return n;
  };

  for (int level : {1, 3, 5, 8}) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::string printed_compressing, printed_extracting;
    const std::string body = compress_files(files, level, &printed_compressing);
    EXPECT_EQ(notices(printed_compressing), 8u) << printed_compressing;
    const std::vector<std::string> back = extract_files(body, sizes, level, &printed_extracting);
    EXPECT_EQ(notices(printed_extracting), 8u) << printed_extracting;
    ASSERT_EQ(back.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(back[i] == files[i]) << "file " << i;
  }
}

}  // namespace
}  // namespace zorvix::test
