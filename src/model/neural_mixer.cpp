#include "model/neural_mixer.h"

namespace zorvix {

NeuralMixer::NeuralMixer(MemoryTally& tally, int n, int m, int s, int w,
                         const MixerKernels& kernels)
    : capacity_((n + 7) & ~7), set_count_(m), selection_count_(s), kernels_(&kernels),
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
    NeuralMixer& top = *second_layer_;
    top.update(y);
    const int16_t* rows[kMaxRows];
    int32_t dots[kMaxRows];
    for (int i = 0; i < selected_count_; ++i) rows[i] = weight_set(selected_[size_t(i)]);
    kernels_->dot_rows(inputs_.data(), rows, selected_count_, input_count_, dots);
    for (int i = 0; i < selected_count_; ++i) {
      set_probs_[size_t(i)] = logistic(dots[i] >> 5);
      top.push_input(logit(set_probs_[size_t(i)]));
    }
    top.select_weight_set(0, 1);
    return top.output(y);
  }
  set_probs_[0] = logistic(kernels_->dot_product(inputs_.data(), weight_set(0), input_count_) >> 8);
  return set_probs_[0];
}

}  // namespace zorvix
