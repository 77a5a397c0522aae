// BitPredictor: the one place the ArchiveCoder gets probabilities from. After
// each coded bit it folds the bit into the CodingState, runs every model
// through the ModelSet and refines the mixed probability with four RefineMaps
// under order-0 to order-3 contexts.
#pragma once

#include <cstdint>
#include <memory>

#include "base/tracked_array.h"
#include "model/coding_state.h"
#include "model/lagged_random.h"
#include "model/mixer_inputs.h"
#include "model/mixer_kernels.h"
#include "model/neural_mixer.h"
#include "model/refine_map.h"

namespace zorvix {

class ModelSet;

// What the refinement chain needs of one bit: the bit just coded and its
// four contexts, known as soon as the bit is folded into the state.
struct BitContexts {
  int32_t y;
  uint32_t partial;
  uint32_t order1;  // partial + 256 * back(1)
  uint32_t order2;  // hash of back(1), back(2), xor partial
  uint32_t order3;  // hash of back(1..3), xor partial
};

class BitPredictor {
 public:
  // The history holds 8 * level_unit(level) bytes.
  BitPredictor(MemoryTally& tally, int level, const MixerKernels& kernels = active_mixer_kernels());
  ~BitPredictor();
  BitPredictor(const BitPredictor&) = delete;
  BitPredictor& operator=(const BitPredictor&) = delete;

  // The probability in 4096ths that the next bit is 1: 2048 at first.
  int32_t p() const { return refinement_.pr; }

  // Learns the bit just coded (with probability p()) and predicts the next.
  void update(int bit);

  // update() in two halves, for compression across cores: the models' half
  // runs ahead of the mixer's, on another thread.
  // Folds the bit just coded into the state and runs the models; their
  // inputs and choices for the coming bit go to m, made by mixer_inputs().
  BitContexts model_bit(int bit, MixerInputs& m);
  // Mixes the inputs a model_bit() filled and refines the result: the
  // probability for the coming bit, p() from then on. REQUIRES: called in
  // the order of the model_bit() calls, and m untouched until the next call.
  int mix_bit(const BitContexts& c, const MixerInputs& m) { return refinement_.pr = refinement_.mix(c, m); }
  // Builds the models and maps if no update has built them yet.
  void build_models();
  // Inputs for the main mixer in x (room for its capacity, 16-byte aligned).
  // REQUIRES: the models are built.
  MixerInputs mixer_inputs(int16_t* x);
  // The most inputs a model_bit() pushes at this level.
  int max_mixer_inputs() const;
  // The main mixer copies the inputs it took last into its own array.
  void keep_mixer_inputs();

  CodingState& state() { return state_; }
  const CodingState& state() const { return state_; }
  int level() const { return level_; }

 private:
  // The mixer's half of a bit: the main mixer, which it alone drives, the
  // four RefineMaps and the probability they give. On cache lines of its
  // own, since compressing across cores it runs on another thread than the
  // models.
  struct alignas(64) Refinement {
    std::unique_ptr<RefineMap> order0;  // context: partial
    std::unique_ptr<RefineMap> order1;
    std::unique_ptr<RefineMap> order2;
    std::unique_ptr<RefineMap> order3;
    std::unique_ptr<NeuralMixer> mixer;  // the main mixer, of ModelSet's shape
    int32_t pr = 2048;
    // The maps' last entries learn y; their next entries are fetched.
    void learn(const BitContexts& c);
    int refine(const BitContexts& c, int p);
    int mix(const BitContexts& c, const MixerInputs& m);
  };

  void build();
  void set_order_bases();
  BitContexts begin_bit(int bit);

  MemoryTally& tally_;
  int level_;
  const MixerKernels& kernels_;
  LaggedRandom random_;
  CodingState state_;
  Refinement refinement_;
  std::unique_ptr<ModelSet> models_;
  // Per-byte parts of the order-1 to order-3 contexts.
  uint32_t order1_base_ = 0;
  uint32_t order2_base_ = 0;
  uint32_t order3_base_ = 0;
};

}  // namespace zorvix
