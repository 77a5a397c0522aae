// The 24-bit image model seen from outside: its message while compressing,
// extracting and comparing, and what recognising the header is worth.
#include <gtest/gtest.h>

#include <cmath>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// A smooth 24-bit BMP with a little noise, rows padded to 4 bytes.
std::string smooth_bmp(int width, int height) {
  std::string pixels;
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245 + 12345;
      const int n = int(noise >> 29);
      pixels += char(int(100 + 80 * std::sin(x / 9.0)) + n);
      pixels += char(int(120 + 60 * std::cos(y / 7.0)) + n);
      pixels += char((x + y) + n);
    }
    while (pixels.size() % 4) pixels += '\0';
  }
  std::string h(54, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[size_t(at + i)] = char((v >> (8 * i)) & 255);
  };
  h[0] = 'B';
  h[1] = 'M';
  put32(2, uint32_t(54 + pixels.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  h[26] = 1;
  h[28] = 24;
  return h + pixels;
}

TEST(ImageModel, BmpIsAnnouncedAndModelled) {
  ScratchDir dir;
  const std::string bmp = smooth_bmp(64, 48);
  write_file(dir / "pic.bmp", bmp);
  std::string hidden = bmp;
  hidden[0] = 'X';  // the same pixels, header not recognised
  write_file(dir / "hidden.bmp", hidden);

  RunResult r = run_zorvix({"-3", "pic.bmp"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "pic.bmp 9270 -> BMP 64x48 ")) << r.out;
  r = run_zorvix({"-3", "hidden.bmp"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "BMP ")) << r.out;
  const auto modelled = fs::file_size(dir / "pic.bmp.zorvix");
  const auto plain = fs::file_size(dir / "hidden.bmp.zorvix");
  EXPECT_LT(modelled, plain * 9 / 10) << modelled << " vs " << plain;

  // Comparing over the original, then extracting afresh, print it too.
  r = run_zorvix({"pic.bmp.zorvix", "."}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(without_progress(r.out), "Comparing ./pic.bmp 9270 -> BMP 64x48 identical")) << r.out;
  r = run_zorvix({"pic.bmp.zorvix", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(contains(without_progress(r.out), "Extracting out/pic.bmp 9270 -> BMP 64x48 done")) << r.out;
  EXPECT_EQ(read_file(dir / "out/pic.bmp"), bmp);
}

}  // namespace
}  // namespace zorvix::test
