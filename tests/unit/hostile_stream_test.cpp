// Library code fed the streams a damaged archive decodes to. Each case was
// found by fuzzing; the sanitizer build turns any undefined behaviour here
// into a failure, and every build checks the values that result.
#include <gtest/gtest.h>

#include <climits>

#include "models/model_set.h"
#include "support/model_harness.h"

namespace zorvix {
namespace {

using test::ModelHarness;

TEST(HostileStreams, BlockLengthsOfADamagedBodyWrapInsteadOfOverflowing) {
  struct Case {
    std::string header;
    int32_t at_boundary;  // the count right after the header
    int32_t one_later;    // and a byte later
  } cases[] = {
      // The lowest count there is, counted down once more.
      {std::string("\x00\x80\x00\x00\x00", 5), INT32_MIN, INT32_MAX},
      // An x86 block adds 8 to its length, past the highest count.
      {std::string("\x02\x7F\xFF\xFF\xFC", 5), INT32_MIN + 4, INT32_MIN + 3},
  };
  for (const Case& c : cases) {
    ModelHarness h(1);
    h.code_bytes(c.header);
    h.code_bit(0);
    EXPECT_EQ(h.models.block_remaining(), c.at_boundary);
    for (int i = 1; i < 8; ++i) h.code_bit(0);
    h.code_bit(0);
    EXPECT_EQ(h.models.block_remaining(), c.one_later);
  }
}

}  // namespace
}  // namespace zorvix
