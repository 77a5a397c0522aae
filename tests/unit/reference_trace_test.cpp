// The predictor's probability for every bit of the reference block streams,
// against the traces made by an independent implementation of the format.
// Skipped when the shared reference folder is absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "models/bit_predictor.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

namespace fs = std::filesystem;

// The parameter is a trace's file name, which carries both the input's name and the level.
class ReferenceTrace : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceTrace, EveryProbabilityMatches) {
  const fs::path ref = test::shared_dir() / "reference";
  ZORVIX_NEED_SHARED(!test::shared_dir().empty(), "the shared reference folder");
  const std::string trace_name = GetParam();  // NAME.L.pr
  // Five characters are cut, so the level must be a single digit: text.txt.1.pr gives text.txt,
  // and the character four from the end gives level 1.
  const std::string name = trace_name.substr(0, trace_name.size() - 5);
  const int level = trace_name[trace_name.size() - 4] - '0';
  const fs::path trace_path = ref / "traces" / trace_name;
  ZORVIX_NEED_SHARED(fs::exists(trace_path), "the trace " << trace_name);
  // The same archive serves every level of an input, as only its body's bits are used and the
  // level goes to the predictor alone.
  const std::string stored = test::read_file(ref / "archives" / (name + ".0.zorvix"));
  const std::string body = stored.substr(stored.find('\x1A') + 1);
  const std::string trace = test::read_file(trace_path);
  // Each body byte has 8 bits and each bit a two-byte probability, hence 16. This also keeps the
  // loop's indexing within the trace.
  ASSERT_EQ(trace.size(), body.size() * 16);

  MemoryTally tally;
  BitPredictor p(tally, level);
  size_t bit = 0;
  for (unsigned char c : body) {
    for (int i = 7; i >= 0; --i, ++bit) {
      // Low byte first: 0x34 0x02 reads as 0x0234 = 564. The casts keep bytes from 0x80 up from
      // being sign-extended where char is signed.
      const int want = uint8_t(trace[2 * bit]) | uint8_t(trace[2 * bit + 1]) << 8;
      // The probability is compared before the predictor learns the bit, highest bit of each byte
      // first. The first mismatch ends the test, since later values build on the same state.
      ASSERT_EQ(p.p(), want) << "bit " << bit << " (byte " << bit / 8 << ", bit " << bit % 8 << ")";
      p.update((c >> i) & 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReferenceTrace,
                         ::testing::Values("text.txt.1.pr", "text.txt.5.pr", "obj1.bin.1.pr", "obj1.bin.5.pr",
                                           "x86.bin.1.pr", "x86.bin.5.pr", "random.bin.1.pr", "random.bin.5.pr",
                                           "fax.bin.1.pr", "fax.bin.5.pr", "pic24.bmp.1.pr", "pic24.bmp.5.pr",
                                           "pic24.tif.1.pr", "pic24.tif.5.pr", "photo444.jpg.1.pr", "photo444.jpg.5.pr",
                                           "photo420r.jpg.1.pr", "photo420r.jpg.5.pr"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // text.txt.1.pr becomes text_txt_1.
                           std::string s = info.param.substr(0, info.param.size() - 3);
                           for (char& c : s) {
                             if (c == '.') c = '_';
                           }
                           return s;
                         });

}  // namespace
}  // namespace zorvix
