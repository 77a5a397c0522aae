// MixerInputs: the inputs and weight-set choices of one bit of a
// NeuralMixer, as the models push them. A NeuralMixer holds one for its own
// coming bit; compression across cores fills one per bit in a queue and hands
// it to the mixer later (NeuralMixer::take_inputs).
#pragma once

#include <cstdint>

#include "model/mixer_kernels.h"

namespace zorvix {

class DeferredInputs;

class MixerInputs {
 public:
  // x: room for the mixer's capacity of inputs, 16-byte aligned; weights:
  // the mixer's weight sets, `capacity` values each.
  MixerInputs(int16_t* x, int16_t* weights, int capacity) : x_(x), weight_base_(weights), capacity_(capacity) {}

  void push_input(int x) { x_[input_count_++] = int16_t(x); }
  // Room for n inputs, written by the caller in order.
  int16_t* push_inputs(int n) {
    int16_t* p = x_ + input_count_;
    input_count_ += n;
    return p;
  }

  // Chooses weight set base + cx, then moves base on by range.
  // The groups lie end to end, so sets can coincide only when some cx falls
  // outside its group.
  void select_weight_set(int cx, int range) {
    rows_[selected_count_++] = weight_base_ + size_t(select_base_ + cx) * size_t(capacity_);
    select_base_ += range;
    may_repeat_ |= unsigned(cx) >= unsigned(range);
  }

  int input_count() const { return input_count_; }
  int16_t input(int i) const { return x_[i]; }
  int capacity() const { return capacity_; }
  // Empty inputs for the same mixer in another array.
  MixerInputs in(int16_t* x) const { return MixerInputs(x, weight_base_, capacity_); }
  // Where the hashed context sets leave their input passes instead of
  // running them (compression across cores), or null.
  DeferredInputs* deferred() const { return deferred_; }
  void defer_to(DeferredInputs* d) { deferred_ = d; }

 protected:
  void clear() {
    may_repeat_ = false;
    selected_count_ = 0;
    select_base_ = 0;
    input_count_ = 0;
  }

  int16_t* x_;
  int16_t* weight_base_;
  int capacity_;
  int16_t* rows_[kMaxRows] = {};  // the chosen weight sets
  int input_count_ = 0;
  int selected_count_ = 0;
  int select_base_ = 0;
  bool may_repeat_ = false;  // two chosen sets may be the same
  DeferredInputs* deferred_ = nullptr;
};

}  // namespace zorvix
