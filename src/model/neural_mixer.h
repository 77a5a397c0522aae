// NeuralMixer: combines the models' inputs (logits) with several weight sets
// chosen per bit from small contexts, squashes each weighted sum to a
// probability, and mixes those again in a one-set second layer. All fixed
// point: a first-layer weight of 8192 is 1.0.
#pragma once

#include <cstdint>
#include <memory>

#include "frontend/tracked_array.h"
#include "model/mixer_kernels.h"
#include "model/numeric_tables.h"

namespace zorvix {

class NeuralMixer {
 public:
  // n inputs at most, m weight sets, s chosen per bit, initial weight w.
  NeuralMixer(MemoryTally& tally, int n, int m, int s, int w,
              const MixerKernels& kernels = active_mixer_kernels());

  // Trains the sets chosen for the previous bit on y, then clears the inputs
  // and choices. Called first in every bit.
  void update(int y) {
    const int count = selected_count_;
    if (count > 0) {
      const int32_t* probs = set_probs_.data();
      int errs[kMaxRows];
      for (int i = 0; i < count; ++i) errs[i] = ((y << 12) - probs[i]) * 7;
      if (may_repeat_) {
        // A set chosen twice is trained twice, in turn.
        for (int i = 0; i < count; ++i) kernels_->train(inputs_.data(), rows_[i], input_count_, errs[i]);
      } else {
        kernels_->train_rows(inputs_.data(), rows_, errs, count, input_count_);
      }
    }
    may_repeat_ = false;
    selected_count_ = 0;
    select_base_ = 0;
    input_count_ = 0;
  }

  void push_input(int x) { inputs_[size_t(input_count_++)] = int16_t(x); }
  // Room for n inputs, written by the caller in order.
  int16_t* push_inputs(int n) {
    int16_t* p = inputs_.data() + input_count_;
    input_count_ += n;
    return p;
  }

  // Chooses weight set base + cx, then moves base on by range.
  // The groups lie end to end, so sets can coincide only when some cx falls
  // outside its group.
  void select_weight_set(int cx, int range) {
    rows_[selected_count_++] = weights_.data() + size_t(select_base_ + cx) * size_t(capacity_);
    select_base_ += range;
    may_repeat_ |= unsigned(cx) >= unsigned(range);
  }

  // The mixed probability 0..4095 that the next bit is 1. y is the bit just
  // coded, on which the second layer trains first.
  int output(int y);

  int input_count() const { return input_count_; }
  // Inputs pushed for the last output, before padding (for tests).
  int inputs_pushed() const { return inputs_pushed_; }
  int16_t input(int i) const { return inputs_[size_t(i)]; }

  int capacity() const { return capacity_; }
  const int16_t* weight_set(int k) const { return weights_.data() + size_t(k) * size_t(capacity_); }

 private:
  // The second layer's whole bit: trains on y, takes the logits of the
  // first layer's count probabilities (8 values, zero past count) as its
  // inputs and returns its output.
  int output_final(int y, const int16_t* logits, int count);

  int capacity_;
  const MixerKernels* kernels_;
  TrackedArray<int16_t, 16> inputs_;
  TrackedArray<int16_t, 16> weights_;
  // The chosen set numbers: the sets are kept as rows_, but the list stays
  // allocated so that the memory figure counts it.
  TrackedArray<int32_t> selected_;
  TrackedArray<int32_t> set_probs_;
  int16_t* rows_[kMaxRows] = {};  // the chosen weight sets
  int input_count_ = 0;
  int selected_count_ = 0;
  int select_base_ = 0;
  int inputs_pushed_ = 0;
  bool may_repeat_ = false;  // two chosen sets may be the same
  std::unique_ptr<NeuralMixer> second_layer_;
};

}  // namespace zorvix
