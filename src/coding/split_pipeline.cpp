#include "coding/split_pipeline.h"

#include <cstddef>

#include "model/prefetch.h"

namespace zorvix {

namespace {

size_t slot_stride(BitPredictor& predictor, size_t header) {
  predictor.build_models();
  const size_t room = size_t(predictor.max_mixer_inputs() + 8) * sizeof(int16_t);
  return header + (room + kCacheLine - 1) / kCacheLine * kCacheLine;
}

}  // namespace

SplitPipeline::SplitPipeline(BitPredictor& predictor, CoderRange& range, std::FILE* archive)
    : predictor_(predictor),
      range_(range),
      archive_(archive),
      stride_(slot_stride(predictor, sizeof(Slot))),
      slots_(static_cast<Slot*>(::operator new[](stride_* kSlots, std::align_val_t(kCacheLine)))),
      blank_(predictor.mixer_inputs(nullptr)),
      coder_range_(range),
      coder_pr_(predictor.pr),
      free_until_(kSlots - 1) {
  for (uint32_t t = 0; t < kSlots; ++t) new (&slot(t)) Slot;
  back_ = std::thread([this] { run_back(); });
}

SplitPipeline::~SplitPipeline() {
  stop_.store(true, std::memory_order_release);
  front_.wake();
  back_drawn_.wake();
  back_.join();
  // The mixer's last inputs lie in a slot: it keeps a copy.
  predictor_.keep_mixer_inputs();
}

void SplitPipeline::claim_ahead() {
  const char* p = reinterpret_cast<const char*>(&slot(made_ + kAhead));
  for (size_t k = 0; k < stride_; k += kCacheLine) prefetch_for_write(p + k);
}

void SplitPipeline::code_byte(int c) {
  for (int i = 7; i >= 0; --i) {
    if (made_ == free_until_) {
      // Bit t's slot held bit t - kSlots, whose inputs the mixer trains on
      // while it codes bit t - kSlots + 1.
      front_.publish(2 * made_, true);
      const uint32_t need = made_ - kSlots + 2;
      free_until_ = coded_.wait_for(need, need + kWake, stop_) + kSlots - 1;
    }
    claim_ahead();
    Slot& s = slot(made_);
    s.inputs = blank_.in(inputs_of(s));
    predictor_.state().last_bit = (c >> i) & 1;
    HalfBit& h = s.half;
    s.contexts = predictor_.front_start(s.inputs, h);
    if (back_pending_) {
      // The last bit's back draws come before this bit's first.
      back_drawn_.wait_for(made_, made_, stop_);
      predictor_.front_random().skip_to(back_draws_.load(std::memory_order_relaxed));
    }
    predictor_.front_draws(s.inputs, h);
    front_.publish(2 * made_ + 1, true);
    predictor_.front_inputs(s.inputs, h);
    back_pending_ = h.general;
    ++made_;
  }
}

void SplitPipeline::drain() {
  front_.publish(2 * made_, true);
  coded_.wait_for(made_, made_, stop_);
  range_ = coder_range_;
  predictor_.pr = coder_pr_;
}

void SplitPipeline::back_half(uint32_t t) {
  Slot& s = slot(t);
  const HalfBit& h = s.half;
  if (h.general) predictor_.back_random().skip_to(h.draws);
  predictor_.back_draws(s.contexts.y, h);
  if (h.general) {
    back_draws_.store(predictor_.back_random().draws(), std::memory_order_relaxed);
    back_drawn_.publish(t + 1, true);
  }
  MixerInputs m = blank_.in(inputs_of(s));
  m.push_inputs(h.inputs);
  predictor_.back_inputs(m, h);
  s.back_inputs = m.input_count() - h.inputs;
}

void SplitPipeline::run_back() {
  CoderRange range = coder_range_;
  int32_t pr = coder_pr_;
  uint32_t modelled = 0;  // bits whose back half is done
  uint32_t coded = 0;
  uint32_t published = 0;
  // The state goes out with each count, and only then: the caller reads it
  // once the count has reached all it handed over.
  auto publish = [&](bool urgent) {
    if (coded == published) return;
    coder_range_ = range;
    coder_pr_ = pr;
    coded_.publish(published = coded, urgent);
  };
  for (;;) {
    // The back half of the next bit first: the front waits for its draws.
    const uint32_t front = front_.load();
    if (int32_t(front - (2 * modelled + 1)) >= 0) {
      back_half(modelled++);
      continue;
    }
    if (coded != modelled && int32_t(front - (2 * coded + 2)) >= 0) {
      const Slot& s = slot(coded);
      MixerInputs all = s.inputs;
      all.push_inputs(s.back_inputs);
      range.encode(s.contexts.y, pr, archive_);
      pr = predictor_.mix_bit(s.contexts, all);
      if (++coded % kBatch == 0) publish(false);
      continue;
    }
    publish(true);
    const uint32_t target = coded != modelled ? 2 * coded + 2 : 2 * modelled + 1;
    front_.wait_for(target, target, stop_);
    if (stop_.load(std::memory_order_acquire)) return;
  }
}

}  // namespace zorvix
