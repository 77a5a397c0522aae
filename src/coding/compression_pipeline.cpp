#include "coding/compression_pipeline.h"

#include <cstddef>

#include "model/prefetch.h"

namespace zorvix {

namespace {

size_t whole_lines(size_t bytes) { return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine; }

// Runs while room_ is initialised, which is before blank_, so the models are built by the time
// mixer_inputs is called.
size_t input_room(BitPredictor& predictor) {
  predictor.build_models();
  return whole_lines(size_t(predictor.max_mixer_inputs() + 8) * sizeof(int16_t));
}

}  // namespace

CompressionPipeline::CompressionPipeline(BitPredictor& predictor, CoderRange& range, ByteWriter& archive,
                                         ThreadMode mode, std::chrono::microseconds hand_over_delay)
    : predictor_(predictor),
      range_(range),
      archive_(archive),
      defer_(mode == ThreadMode::deferral),
      hand_over_delay_(hand_over_delay),
      room_(input_room(predictor)),
      stride_(sizeof(Slot) + room_ + (defer_ ? whole_lines(sizeof(DeferredInputs)) : 0)),
      slots_(static_cast<Slot*>(::operator new[](stride_* kSlots, std::align_val_t(kCacheLine)))),
      blank_(predictor.mixer_inputs(nullptr)),
      coder_range_(range),
      free_until_(kSlots - 1) {
  for (uint32_t t = 0; t < kSlots; ++t) {
    new (&slot(t)) Slot;
    if (defer_) new (&deferred_of(slot(t))) DeferredInputs(holds_);
  }
  coder_ = std::thread([this] { run_coder(); });
  coder_clock_ = ThreadClock(coder_);
}

CompressionPipeline::~CompressionPipeline() {
  stop_.store(true, std::memory_order_release);
  handed_.wake();
  coder_.join();
  // The mixer's last inputs lie in a slot: it keeps a copy. The sets' last
  // states go back to them.
  predictor_.keep_mixer_inputs();
  holds_.give_back();
}

void CompressionPipeline::hand_over(bool urgent) { handed_.publish(made_, urgent); }

void CompressionPipeline::claim_ahead() {
  const char* p = reinterpret_cast<const char*>(&slot(made_ + kAhead));
  for (size_t k = 0; k < stride_; k += kCacheLine) prefetch_for_write(p + k);
}

void CompressionPipeline::fetch(uint32_t t, int inputs) const {
  Slot& s = slot(t);
  const char* p = reinterpret_cast<const char*>(&s);
  for (size_t k = 0; k < sizeof(Slot); k += kCacheLine) prefetch(p + k);
  const int16_t* x = inputs_of(s);
  for (int i = 0; i < inputs; i += int(kCacheLine / sizeof(int16_t))) prefetch(x + i);
  if (defer_) {
    const char* d = reinterpret_cast<const char*>(&deferred_of(s));
    for (size_t k = 0; k < sizeof(DeferredInputs); k += kCacheLine) prefetch(d + k);
  }
}

void CompressionPipeline::code_byte(int c) {
  for (int i = 7; i >= 0; --i) {
    if (made_ == free_until_) {
      // Bit t's slot held bit t - kSlots, whose inputs the mixer trains on
      // while it codes bit t - kSlots + 1.
      hand_over(true);
      const uint32_t need = made_ - kSlots + 2;
      free_until_ = coded_.wait_for(need, need + kWake, stop_) + kSlots - 1;
    }
    claim_ahead();
    Slot& s = slot(made_);
    s.inputs = blank_.in(inputs_of(s));
    if (defer_) {
      DeferredInputs& d = deferred_of(s);
      d.clear();
      s.inputs.defer_to(&d);
    }
    s.contexts = predictor_.model_bit((c >> i) & 1, s.inputs);
    if (++made_ % kBatch == 0) hand_over(false);
  }
}

void CompressionPipeline::drain() {
  hand_over(true);
  coded_.wait_for(made_, made_, stop_);
  range_ = coder_range_;
}

void CompressionPipeline::run_coder() {
  CoderRange range = coder_range_;
  int32_t pr = predictor_.p();
  uint32_t t = 0;
  uint32_t handed = 0;
  uint32_t published = 0;
  // A slow hand-over (tests): at most one batch per hand_over_delay_, on
  // average, wherever the system's sleeps are coarse.
  const auto paced_from = std::chrono::steady_clock::now();
  // The state goes out with each count, and only then: the caller reads it
  // once the count has reached all it handed over.
  auto publish = [&](bool urgent) {
    if (t == published) return;
    coder_range_ = range;
    coded_.publish(published = t, urgent);
  };
  for (;;) {
    if (t == handed) {
      publish(true);
      handed = handed_.wait_for(t + 1, t + kWake, stop_);
      if (stop_.load(std::memory_order_acquire)) return;
    }
    if (hand_over_delay_.count() > 0 && t % kBatch == 0)
      std::this_thread::sleep_until(paced_from + hand_over_delay_ * (t / kBatch));
    Slot& s = slot(t);
    if (int32_t(handed - (t + kAhead)) > 0) fetch(t + kAhead, s.inputs.input_count());
    if (defer_) deferred_of(s).run(inputs_of(s), s.contexts.y, int(s.contexts.partial));
    range.encode(s.contexts.y, pr, archive_);
    pr = predictor_.mix_bit(s.contexts, s.inputs);
    if (++t % kBatch == 0) publish(false);
  }
}

}  // namespace zorvix
