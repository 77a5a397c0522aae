// What every model is built with: the shared coding state and random
// generator, the memory tally, the compression level and the mixer kernels.
#pragma once

#include <cstdint>

#include "base/tracked_array.h"
#include "model/coding_state.h"
#include "model/lagged_random.h"
#include "model/mixer_kernels.h"

namespace zorvix {

// The unit in which the format sizes a level's tables and segments.
constexpr int32_t level_unit(int level) { return 65536 << level; }

struct ModelResources {
  const CodingState& state;
  LaggedRandom& random;
  MemoryTally& tally;
  int level;
  const MixerKernels& kernels;  // for every NeuralMixer the models build

  int32_t level_unit() const { return zorvix::level_unit(level); }
};

}  // namespace zorvix
