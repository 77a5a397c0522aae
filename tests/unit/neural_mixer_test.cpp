// The mixer's rules: padding, weight-set choice and training.
#include "model/neural_mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvix {
namespace {

// A choice beyond its group can land on a set chosen already (the JPEG
// model's mixer does that): the set is then trained twice, in turn.
TEST(NeuralMixer, SetChosenTwiceIsTrainedTwice) {
  MemoryTally tally;
  NeuralMixer m(tally, 8, 4, 2, 100);
  m.update(0);
  m.push_input(3000);
  m.select_weight_set(1, 1);  // set 1, outside the first group of one
  m.select_weight_set(0, 1);  // set 1 again
  m.output(0);
  m.update(1);
  // Both chosen sets predicted the same (a dot product of 1171, p = 2188):
  // the row learns the error (4096 - 2188) * 7 = 13356 twice, 611 each time.
  EXPECT_EQ(std::vector<int16_t>(m.weight_set(1), m.weight_set(1) + 8),
            (std::vector<int16_t>{1322, 100, 100, 100, 100, 100, 100, 100}));
}

TEST(NeuralMixer, PadsInputsToEight) {
  MemoryTally tally;
  NeuralMixer m(tally, 16, 1, 1, 8192);
  m.update(0);
  for (int i = 0; i < 7; ++i) m.push_input(100);
  m.select_weight_set(0, 1);
  m.output(0);
  EXPECT_EQ(m.input_count(), 8);
  EXPECT_EQ(m.inputs_pushed(), 7);
  EXPECT_EQ(m.input(7), 0);
}

TEST(NeuralMixer, NewMainMixerOutputsOneHalf) {
  MemoryTally tally;
  NeuralMixer m(tally, 800, 3088, 7, 128);
  m.update(0);
  for (int i = 0; i < 61; ++i) m.push_input(0);
  for (int i = 0; i < 7; ++i) m.select_weight_set(i, 1);
  EXPECT_EQ(m.output(0), 2047);
  // Sizes: 800 inputs, 3088 sets of 800 weights (16-aligned), 7 + 7 counters,
  // and a second layer of 8 inputs and one set of 8 weights.
  EXPECT_EQ(tally.current(), (800 * 2 + 16) + (800 * 3088 * 2 + 16) + 28 + 28 + (16 + 16) + (16 + 16) + 4 + 4);
}

TEST(NeuralMixer, TrainsChosenSetsTowardTheBit) {
  MemoryTally tally;
  NeuralMixer m(tally, 8, 4, 2, 0);
  int p = 0;
  for (int round = 0; round < 50; ++round) {
    m.update(1);
    m.push_input(2047);
    m.select_weight_set(1, 2);
    m.select_weight_set(1, 2);  // set 3
    p = m.output(1);
  }
  EXPECT_GT(p, 3500);
  EXPECT_EQ(m.weight_set(0)[0], 0);  // never chosen, never trained
  EXPECT_EQ(m.weight_set(2)[0], 0);
  EXPECT_GT(m.weight_set(1)[0], 0);
  EXPECT_GT(m.weight_set(3)[0], 0);
}

}  // namespace
}  // namespace zorvix
