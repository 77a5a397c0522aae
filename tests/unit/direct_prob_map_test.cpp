// DirectProbMap: rows chosen per byte, entries trained on the next call.
#include "model/direct_prob_map.h"
#include "model/neural_mixer.h"

#include <gtest/gtest.h>

namespace zorvix {
namespace {

TEST(DirectProbMap, UpdatesAndRows) {
  MemoryTally tally;
  NeuralMixer m(tally, 8, 1, 1, 0);
  CodingState st(tally, 256);
  DirectProbMap map(tally, 1024);  // 2 rows of 256
  map.set_row(1);
  map.contribute(m, st);
  EXPECT_EQ(m.input(0), 1);  // a fresh entry reads logit(2048)
  st.last_bit = 1;
  map.contribute(m, st);  // 32768 -> 33024
  EXPECT_EQ(m.input(1), logit(33024 >> 4));
  map.set_row(3);  // wraps to row 1
  st.last_bit = 0;
  map.contribute(m, st);  // 33024 -> 32766
  EXPECT_EQ(m.input(2), logit(32766 >> 4));
  map.set_row(-1);        // also row 1
  map.contribute(m, st);  // 32766 -> 32510
  EXPECT_EQ(m.input(3), logit(32510 >> 4));

  DirectProbMap fresh(tally, 512);
  fresh.contribute(m, st);
  fresh.contribute(m, st);  // 32768 -> 32512 after a 0
  EXPECT_EQ(m.input(5), logit(32512 >> 4));
}

}  // namespace
}  // namespace zorvix
