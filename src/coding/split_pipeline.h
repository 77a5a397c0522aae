// SplitPipeline: compression at level 4 and above on two model threads.
// The caller's thread runs the front half of each bit's models (ModelSet:
// the constant input, JPEG, match, image, order, sparse and bilevel models,
// and the weight sets); a second thread runs the back half (distance, word,
// indirect, x86), appends its inputs after the front's in the bit's queue
// slot, and then mixes, refines and codes as CompressionPipeline's coder
// thread does.
//
// The one coupling is the shared generator: per bit the front takes its
// draws first, then the back. Each side keeps its own copy and passes over
// the other's draws, so per bit the front publishes its draw count as soon
// as its draws are made (before its inputs), and waits, before its first
// draw of the next bit, for the back's count. The archive bytes are those
// of one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

#include "coding/archive_coder.h"
#include "coding/threading.h"
#include "model/bit_predictor.h"
#include "model/half_bit.h"

namespace zorvix {

class SplitPipeline {
 public:
  // REQUIRES: the predictor's models split (BitPredictor::split_models()).
  // Builds the models now, on the first bit to code, as update() would.
  SplitPipeline(BitPredictor& predictor, CoderRange& range, std::FILE* archive);
  // Stops the second thread, coded or not (a failed run).
  ~SplitPipeline();
  SplitPipeline(const SplitPipeline&) = delete;
  SplitPipeline& operator=(const SplitPipeline&) = delete;

  // Codes c's bits, most significant first.
  void code_byte(int c);
  // Returns once every bit given is coded; the predictor's probability and
  // the range are then as one thread leaves them.
  void drain();

 private:
  // Bits in flight at most; bits coded between reports of the count; how
  // far ahead of need a sleeping front is woken.
  static constexpr uint32_t kSlots = 256;
  static constexpr uint32_t kBatch = 16;
  static constexpr uint32_t kWake = 128;
  // How many bits ahead the front fetches the slot lines it will write.
  static constexpr uint32_t kAhead = 2;

  // A slot: one bit's front half (its choices, contexts and what the back
  // needs), the back's count on a line of its own, then room for the inputs
  // of both halves.
  struct alignas(kCacheLine) Slot {
    MixerInputs inputs{nullptr, nullptr, 0};
    BitContexts contexts{};
    HalfBit half{};
    alignas(kCacheLine) int32_t back_inputs = 0;
  };
  struct FreeAligned {
    void operator()(Slot* p) const { ::operator delete[](p, std::align_val_t(kCacheLine)); }
  };

  Slot& slot(uint32_t t) const {
    return *reinterpret_cast<Slot*>(reinterpret_cast<char*>(slots_.get()) + size_t(t % kSlots) * stride_);
  }
  static int16_t* inputs_of(Slot& s) { return reinterpret_cast<int16_t*>(&s + 1); }

  void claim_ahead();
  void run_back();
  void back_half(uint32_t t);

  BitPredictor& predictor_;
  CoderRange& range_;
  std::FILE* archive_;
  size_t stride_;                             // bytes from one slot to the next
  std::unique_ptr<Slot, FreeAligned> slots_;  // slot t % kSlots holds bit t
  MixerInputs blank_;                         // empty inputs of the main mixer
  std::atomic<bool> stop_{false};
  // The front's progress: bits whose front draws are made plus bits whose
  // front half is whole (2t + 1 once bit t's draws are made, 2t + 2 once
  // its inputs are), so that one count tells both.
  Progress front_;
  // Bits whose back draws are made (published after general bits only),
  // and the generator's draws then.
  Progress back_drawn_;
  alignas(kCacheLine) std::atomic<uint32_t> back_draws_{0};
  // Bits coded.
  Progress coded_;
  // The second thread's coder state, read by the caller once coded_ says
  // all is coded.
  alignas(kCacheLine) CoderRange coder_range_;
  int32_t coder_pr_ = 2048;
  // The caller's side.
  alignas(kCacheLine) uint32_t made_ = 0;  // bits modelled by the front
  uint32_t free_until_ = 0;                // slots below this bit number may be filled
  bool back_pending_ = false;              // the last bit was general: wait for the back's draws
  std::thread back_;
};

}  // namespace zorvix
