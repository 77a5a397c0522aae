#include "model/neural_mixer.h"

#include <cstring>

namespace zorvix {

NeuralMixer::NeuralMixer(MemoryTally& tally, int n, int m, int s, int w, const MixerKernels& kernels)
    : MixerInputs(nullptr, nullptr, (n + 7) & ~7),
      kernels_(&kernels),
      inputs_(tally, capacity_),
      weights_(tally, capacity_ * m),
      selected_(tally, s),
      set_probs_(tally, s) {
  x_ = inputs_.data();
  weight_base_ = weights_.data();
  if (s > kMaxRows) fatal_error("mixer: too many weight sets per bit");
  for (int32_t i = 0; i < capacity_ * m; ++i) weights_[size_t(i)] = int16_t(w);
  for (int i = 0; i < s; ++i) set_probs_[size_t(i)] = 2048;
  if (s > 1) second_layer_ = std::make_unique<NeuralMixer>(tally, s, 1, 1, 32767, kernels);
}

void NeuralMixer::keep_inputs() {
  if (x_ != inputs_.data()) std::memcpy(inputs_.data(), x_, size_t(input_count_) * sizeof(int16_t));
  x_ = inputs_.data();
}

int NeuralMixer::output(int y) {
  const int pushed = input_count_;
  const int padded = (pushed + 7) & ~7;
  int16_t* const x = x_;
  if (pushed + 8 <= capacity_) {
    static constexpr int16_t kZeros[8] = {};
    std::memcpy(x + pushed, kZeros, sizeof kZeros);  // one store, past padded too
  } else {
    for (int i = pushed; i < padded; ++i) x[i] = 0;
  }
  inputs_pushed_ = pushed;
  input_count_ = padded;
  if (!second_layer_) {
    set_probs_[0] = logistic(kernels_->dot_product(x, weight_set(0), padded) >> 8);
    return set_probs_[0];
  }
  const int count = selected_count_;
  int32_t dots[kMaxRows];
  kernels_->dot_rows(x, rows_, count, padded, dots);
  // Each set's probability, kept for its training, and its logit as an input
  // of the second layer.
  alignas(16) int16_t logits[8] = {};
  int32_t* probs = set_probs_.data();
  for (int i = 0; i < count; ++i) {
    const SquashedSum v = squash_sum(dots[i] >> 5);
    probs[i] = v.probability;
    logits[i] = v.logit;
  }
  return second_layer_->output_final(y, logits, count);
}

// The second layer's whole bit (update, inputs, its one set of 8, output)
// in one step, without the general bookkeeping.
int NeuralMixer::output_final(int y, const int16_t* logits, int count) {
  // Before the first bit nothing was chosen, and an error of 0 leaves the
  // weights as they are.
  const int err = selected_count_ > 0 ? ((y << 12) - set_probs_[0]) * 7 : 0;
  const int32_t dot = kernels_->train_dot8(inputs_.data(), weights_.data(), err, logits);
  input_count_ = 8;
  inputs_pushed_ = count;
  rows_[0] = weights_.data();
  selected_count_ = 1;
  select_base_ = 1;
  set_probs_[0] = logistic(dot >> 8);
  return set_probs_[0];
}

}  // namespace zorvix
