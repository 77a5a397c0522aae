/*
 * Turns each coded bit into the probability of the next. An update folds the bit into the shared
 * state, trains the refinement maps on it, then runs the models. The order-0 map adjusts their
 * result first; the order-1 to order-3 maps then refine that value side by side.
 */
#include "model/bit_predictor.h"

#include "model/numeric_tables.h"
#include "models/model_set.h"

namespace zorvix {

// The size stays a power of two, as the history mask requires: level 5 gives 16 MiB.
BitPredictor::BitPredictor(MemoryTally& tally, int level, const MixerKernels& kernels)
    : tally_(tally), level_(level), kernels_(kernels), random_(tally), state_(tally, (65536 << level) * 8) {}

BitPredictor::~BitPredictor() = default;

void BitPredictor::build() {
  order0_ = std::make_unique<RefineMap>(tally_, 256);
  order1_ = std::make_unique<RefineMap>(tally_, 65536);
  order2_ = std::make_unique<RefineMap>(tally_, 65536);
  order3_ = std::make_unique<RefineMap>(tally_, 65536);
  models_ = std::make_unique<ModelSet>(ModelResources{state_, random_, tally_, level_, kernels_});
}

void BitPredictor::set_order_bases() {
  const uint32_t b1 = uint32_t(state_.back(1));
  const uint32_t b2 = uint32_t(state_.back(2));
  const uint32_t b3 = uint32_t(state_.back(3));
  order1_base_ = 256 * b1;
  order2_base_ = context_hash(b1, b2) & 0xFFFF;
  order3_base_ = context_hash(b1, b2, b3) & 0xFFFF;
}

void BitPredictor::update() {
  if (!models_) {
    build();
    // The first advance() leaves bit_index at 1, so the boundary check below would skip the first
    // byte.
    set_order_bases();
  }
  state_.advance();
  const int y = state_.last_bit;
  const uint32_t partial = uint32_t(state_.partial);
  if (state_.bit_index == 0) set_order_bases();
  // The contexts are known now; the maps are read after all the models ran.
  const uint32_t cx2 = partial + order1_base_;
  // partial stays below 256, so the XOR keeps the index within 65536 entries.
  const uint32_t cx3 = order2_base_ ^ partial;
  const uint32_t cx4 = order3_base_ ^ partial;
  order1_->prefetch(cx2);
  order2_->prefetch(cx3);
  order3_->prefetch(cx4);
  // The maps' last entries learn y now, while the models run; no model
  // reads them.
  order0_->train(y);
  order1_->train(y);
  order2_->train(y);
  order3_->train(y);
  int p = models_->run_models();
  const int r1 = order0_->lookup(logit(p), partial);
  p = (p + 3 * r1) >> 2;
  const int32_t s = logit(p);
  const int r2 = order1_->lookup(s, cx2);
  const int r3 = order2_->lookup(s, cx3);
  const int r4 = order3_->lookup(s, cx4);
  // Order 2 weighs half; adding 2 rounds: 100, 101, 101 give 405 >> 2 = 101.
  pr = (r2 + 2 * r3 + r4 + 2) >> 2;
}

}  // namespace zorvix
