// Drives a ModelSet bit by bit as the coder does, without a coder: each bit is
// stored as last_bit, folded into the state, and the models are run.
#pragma once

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
        models(ModelResources{state, random, tally, level, active_mixer_kernels()}) {}

  int code_bit(int y) {
    state.last_bit = y;
    state.advance();
    return models.run_models();
  }
  void code_byte(int c) {
    for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
  }
  void code_bytes(const std::string& s) {
    for (unsigned char c : s) code_byte(c);
  }
  int inputs() const { return const_cast<ModelSet&>(models).mixer().inputs_pushed(); }

  MemoryTally tally;
  LaggedRandom random;
  CodingState state;
  ModelSet models;
};

}  // namespace zorvix::test
