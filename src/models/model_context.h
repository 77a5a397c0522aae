// What every model is built with: the shared coding state, the shared random
// generator, the memory tally and the compression level.
#pragma once

#include <cstdint>

#include "frontend/tracked_array.h"
#include "model/coding_state.h"
#include "model/lagged_random.h"

namespace zorvix {

struct ModelContext {
  const CodingState& state;
  LaggedRandom& random;
  MemoryTally& tally;
  int level;

  int32_t level_unit() const { return 65536 << level; }
};

}  // namespace zorvix
