// NeuralMixer: combines the models' inputs (logits) with several weight sets
// chosen per bit from small contexts, squashes each weighted sum to a
// probability, and mixes those again in a one-set second layer. All fixed
// point: a first-layer weight of 8192 is 1.0.
#pragma once

#include <cstdint>
#include <memory>

#include "base/tracked_array.h"
#include "model/mixer_inputs.h"
#include "model/mixer_kernels.h"
#include "model/numeric_tables.h"

namespace zorvix {

// Cache-line aligned: compressing across cores, one thread mixes while
// another writes the models' state around it.
class alignas(64) NeuralMixer : public MixerInputs {
 public:
  // n inputs at most, m weight sets, s chosen per bit, initial weight w.
  NeuralMixer(MemoryTally& tally, int n, int m, int s, int w, const MixerKernels& kernels = active_mixer_kernels());
  NeuralMixer(const NeuralMixer&) = delete;
  NeuralMixer& operator=(const NeuralMixer&) = delete;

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
        for (int i = 0; i < count; ++i) kernels_->train(x_, rows_[i], input_count_, errs[i]);
      } else {
        kernels_->train_rows(x_, rows_, errs, count, input_count_);
      }
    }
    clear();
  }

  // The mixed probability 0..4095 that the next bit is 1. y is the bit just
  // coded, on which the second layer trains first.
  int output(int y);

  // The inputs and choices of the coming bit were filled elsewhere: after
  // update(), they become this mixer's own. REQUIRES: `in` was made by
  // inputs_in() of this mixer, and stays as it is until the next update().
  void take_inputs(const MixerInputs& in) {
    static_cast<MixerInputs&>(*this) = in;
    deferred_ = nullptr;
  }
  // Inputs to fill for this mixer in x (room for capacity() values, 16-byte
  // aligned).
  MixerInputs inputs_in(int16_t* x) { return MixerInputs(x, weights_.data(), capacity_); }
  // Copies the inputs taken last (as many as the next update() trains on)
  // into the mixer's own array, so that the queue slot they lie in can go.
  void keep_inputs();

  // Inputs pushed for the last output, before padding (for tests).
  int inputs_pushed() const { return inputs_pushed_; }

  const int16_t* weight_set(int k) const { return weights_.data() + size_t(k) * size_t(capacity_); }

 private:
  // The second layer's whole bit: trains on y, takes the logits of the
  // first layer's count probabilities (8 values, zero past count) as its
  // inputs and returns its output.
  int output_final(int y, const int16_t* logits, int count);

  const MixerKernels* kernels_;
  TrackedArray<int16_t, 16> inputs_;
  TrackedArray<int16_t, 16> weights_;
  // The chosen set numbers: the sets are kept as rows_, but the list stays
  // allocated so that the memory figure counts it.
  TrackedArray<int32_t> selected_;
  TrackedArray<int32_t> set_probs_;
  int inputs_pushed_ = 0;
  std::unique_ptr<NeuralMixer> second_layer_;
};

}  // namespace zorvix
