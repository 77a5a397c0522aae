#include "model/neural_mixer.h"

namespace zorvix {

NeuralMixer::NeuralMixer(MemoryTally& tally, int n, int m, int s, int w,
                         const MixerKernels& kernels)
    : capacity_((n + 7) & ~7), kernels_(&kernels),
      inputs_(tally, capacity_), weights_(tally, capacity_ * m), selected_(tally, s),
      set_probs_(tally, s) {
  if (s > kMaxRows) fatal_error("mixer: too many weight sets per bit");
  for (int32_t i = 0; i < capacity_ * m; ++i) weights_[size_t(i)] = int16_t(w);
  for (int i = 0; i < s; ++i) set_probs_[size_t(i)] = 2048;
  if (s > 1) second_layer_ = std::make_unique<NeuralMixer>(tally, s, 1, 1, 32767, kernels);
}

int NeuralMixer::output(int y) {
  inputs_pushed_ = input_count_;
  while (input_count_ & 7) inputs_[size_t(input_count_++)] = 0;
  if (second_layer_) {
    const int16_t* rows[kMaxRows];
    int32_t dots[kMaxRows];
    for (int i = 0; i < selected_count_; ++i) rows[i] = weight_set(selected_[size_t(i)]);
    kernels_->dot_rows(inputs_.data(), rows, selected_count_, input_count_, dots);
    for (int i = 0; i < selected_count_; ++i) set_probs_[size_t(i)] = logistic(dots[i] >> 5);
    return second_layer_->output_final(y, set_probs_.data(), selected_count_);
  }
  set_probs_[0] = logistic(kernels_->dot_product(inputs_.data(), weight_set(0), input_count_) >> 8);
  return set_probs_[0];
}

// The second layer's whole bit (update, inputs, its one set of 8, output)
// in one step, without the general bookkeeping.
int NeuralMixer::output_final(int y, const int32_t* probs, int count) {
  int16_t* x = inputs_.data();
  int16_t* w = weights_.data();
  if (selected_count_ > 0) kernels_->train(x, w, 8, ((y << 12) - set_probs_[0]) * 7);
  for (int i = 0; i < count; ++i) x[i] = int16_t(logit(probs[i]));
  for (int i = count; i < 8; ++i) x[i] = 0;
  input_count_ = 8;
  inputs_pushed_ = count;
  selected_[0] = 0;
  selected_count_ = 1;
  select_base_ = 1;
  set_probs_[0] = logistic(kernels_->dot_product(x, w, 8) >> 8);
  return set_probs_[0];
}

}  // namespace zorvix
