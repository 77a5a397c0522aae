// BitPredictor: the one place the ArchiveCoder gets probabilities from. After
// each coded bit it folds the bit into the CodingState, runs every model
// through the ModelSet and refines the mixed probability with four RefineMaps
// under order-0 to order-3 contexts.
#pragma once

#include <cstdint>
#include <memory>

#include "frontend/tracked_array.h"
#include "model/coding_state.h"
#include "model/lagged_random.h"
#include "model/mixer_kernels.h"
#include "model/refine_map.h"

namespace zorvix {

class ModelSet;

class BitPredictor {
 public:
  // The history holds 8 * level_unit bytes (level_unit = 65536 << level).
  BitPredictor(MemoryTally& tally, int level,
               const MixerKernels& kernels = active_mixer_kernels());
  ~BitPredictor();
  BitPredictor(const BitPredictor&) = delete;
  BitPredictor& operator=(const BitPredictor&) = delete;

  int32_t pr = 2048;  // probability in 4096ths that the next bit is 1

  // Precondition: state().last_bit holds the bit just coded with pr.
  void update();

  CodingState& state() { return state_; }
  const CodingState& state() const { return state_; }
  int level() const { return level_; }
  // The models, once the first update has built them (for tests).
  ModelSet* models() { return models_.get(); }

 private:
  void build();
  void set_order_bases();

  MemoryTally& tally_;
  int level_;
  const MixerKernels& kernels_;
  LaggedRandom random_;
  CodingState state_;
  std::unique_ptr<RefineMap> order0_;  // context: partial
  std::unique_ptr<RefineMap> order1_;  // partial + 256 * back(1)
  std::unique_ptr<RefineMap> order2_;  // hash of back(1), back(2), xor partial
  std::unique_ptr<RefineMap> order3_;  // hash of back(1..3), xor partial
  std::unique_ptr<ModelSet> models_;
  // Per-byte parts of the order-1 to order-3 contexts.
  uint32_t order1_base_ = 0;
  uint32_t order2_base_ = 0;
  uint32_t order3_base_ = 0;
};

}  // namespace zorvix
