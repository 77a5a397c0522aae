/*
 * Each coded bit is folded into the state, trains the maps and the mixer, and then the models' new
 * inputs give the next probability. update() runs that cycle on one thread. model_bit() and mix()
 * split it in two, and once everything is built the halves share only the BitContexts and the
 * inputs.
 */
#include "models/bit_predictor.h"

#include "model/model_resources.h"
#include "model/numeric_tables.h"
#include "models/model_set.h"

namespace zorvix {

BitPredictor::BitPredictor(MemoryTally& tally, int level, const MixerKernels& kernels)
    : tally_(tally), level_(level), kernels_(kernels), random_(tally), state_(tally, level_unit(level) * 8) {}

// Defined here because the header only declares ModelSet, and unique_ptr needs the full type to
// delete it.
BitPredictor::~BitPredictor() = default;

void BitPredictor::build() {
  refinement_.order0 = std::make_unique<RefineMap>(tally_, 256);
  refinement_.order1 = std::make_unique<RefineMap>(tally_, 65536);
  refinement_.order2 = std::make_unique<RefineMap>(tally_, 65536);
  refinement_.order3 = std::make_unique<RefineMap>(tally_, 65536);
  const ModelResources res{state_, random_, tally_, level_, kernels_};
  models_ = std::make_unique<ModelSet>(res);
  refinement_.mixer = ModelSet::make_mixer(res);
}

// Each sum or xor with partial (1..255) stays below the maps' 65536 contexts: b1 = 65 and partial
// = 1 give order-1 context 16641.
void BitPredictor::set_order_bases() {
  const uint32_t b1 = uint32_t(state_.back(1));
  const uint32_t b2 = uint32_t(state_.back(2));
  const uint32_t b3 = uint32_t(state_.back(3));
  order1_base_ = 256 * b1;
  order2_base_ = context_hash(b1, b2) & 0xFFFF;
  order3_base_ = context_hash(b1, b2, b3) & 0xFFFF;
}

// Sets the bases too, since begin_bit() refreshes them only when a byte ends and the first byte
// needs them earlier.
void BitPredictor::build_models() {
  if (!models_) {
    build();
    set_order_bases();
  }
}

// Inline: update() runs these once per bit, and calls would cost more than
// their work at low levels.
inline BitContexts BitPredictor::begin_bit(int bit) {
  if (!models_) build_models();
  state_.last_bit = bit;
  state_.advance();
  const uint32_t partial = uint32_t(state_.partial);
  if (state_.bit_index == 0) set_order_bases();
  return BitContexts{state_.last_bit, partial, partial + order1_base_, order2_base_ ^ partial, order3_base_ ^ partial};
}

inline void BitPredictor::Refinement::learn(const BitContexts& c) {
  // The contexts are known now; the maps are read after the mixer ran.
  order1->prefetch(c.order1);
  order2->prefetch(c.order2);
  order3->prefetch(c.order3);
  // The maps' last entries learn y now, while the mixer runs; it reads
  // none of them.
  order0->train(c.y);
  order1->train(c.y);
  order2->train(c.y);
  order3->train(c.y);
}

// Both steps are weighted averages: p = 2000 and r1 = 2400 give 2300; then r2..r4 of 2300, 2400
// and 2200 give 2325.
inline int BitPredictor::Refinement::refine(const BitContexts& c, int p) {
  const int r1 = order0->lookup(logit(p), c.partial);
  p = (p + 3 * r1) >> 2;
  const int32_t s = logit(p);
  const int r2 = order1->lookup(s, c.order1);
  const int r3 = order2->lookup(s, c.order2);
  const int r4 = order3->lookup(s, c.order3);
  return (r2 + 2 * r3 + r4 + 2) >> 2;
}

int BitPredictor::Refinement::mix(const BitContexts& c, const MixerInputs& m) {
  learn(c);
  // Trains on the inputs of the previous bit, so it must precede take_inputs().
  mixer->update(c.y);
  mixer->take_inputs(m);
  return refine(c, mixer->output(c.y));
}

void BitPredictor::update(int bit) {
  const BitContexts c = begin_bit(bit);
  refinement_.learn(c);
  NeuralMixer& mixer = *refinement_.mixer;
  mixer.update(c.y);
  // The models push straight into the mixer, so no take_inputs() is needed.
  models_->model_bit(mixer);
  refinement_.pr = refinement_.refine(c, mixer.output(c.y));
}

BitContexts BitPredictor::model_bit(int bit, MixerInputs& m) {
  const BitContexts c = begin_bit(bit);
  models_->model_bit(m);
  return c;
}

MixerInputs BitPredictor::mixer_inputs(int16_t* x) { return refinement_.mixer->inputs_in(x); }
int BitPredictor::max_mixer_inputs() const { return models_->max_inputs(); }
void BitPredictor::keep_mixer_inputs() { refinement_.mixer->keep_inputs(); }

}  // namespace zorvix
