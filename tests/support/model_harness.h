// Drives a ModelSet bit by bit as the predictor does, without its refinement:
// each bit is stored as last_bit and folded into the state, the main mixer
// learns it, and the models fill the mixer's inputs for the next bit.
#pragma once

#include <memory>
#include <string>

#include "model/coding_state.h"
#include "model/lagged_random.h"
#include "model/model_resources.h"
#include "models/model_set.h"

namespace zorvix::test {

struct ModelHarness {
  explicit ModelHarness(int level)
      : random(tally),
        state(tally, level_unit(level) * 8),
        models(ModelResources{state, random, tally, level, active_mixer_kernels()}),
        mixer(ModelSet::make_mixer(ModelResources{state, random, tally, level, active_mixer_kernels()})) {}

  // The main mixer's probability that the next bit is 1.
  int code_bit(int y) {
    state.last_bit = y;
    state.advance();
    mixer->update(y);
    models.model_bit(*mixer);
    return mixer->output(y);
  }
  void code_byte(int c) {
    for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
  }
  void code_bytes(const std::string& s) {
    for (unsigned char c : s) code_byte(c);
  }
  int inputs() const { return mixer->inputs_pushed(); }

  MemoryTally tally;
  LaggedRandom random;
  CodingState state;
  ModelSet models;
  std::unique_ptr<NeuralMixer> mixer;
};

}  // namespace zorvix::test
