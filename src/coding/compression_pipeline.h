// CompressionPipeline: compression across two cores. Compressing, every bit
// is known beforehand and no model reads the mixer's output, so the models
// run ahead on the caller's thread (BitPredictor::model_bit) and leave each
// bit's mixer inputs, weight-set choices and refinement contexts in a
// bounded queue; a second thread takes them in order, mixes, refines and
// codes (BitPredictor::mix_bit, CoderRange::encode). Each side owns its
// state: the models and the coding state are the caller's, the mixer, the
// refinement maps and the range the coder thread's. The archive bytes are
// those of one thread.
//
// Deferring (ThreadMode::deferral), each slot also carries the bit's
// DeferredInputs: the hashed context sets' input halves, which the coder
// thread runs before it mixes (deferred_inputs.h), so the work is split
// about evenly and nothing goes back from the coder thread.
//
// A pipeline may begin and end at any bit of a body: once it is gone, the
// predictor and the range are as one thread leaves them, and one thread
// carries on (ArchiveCoder switches so).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>

#include "coding/archive_coder.h"
#include "coding/processors.h"
#include "coding/threading.h"
#include "model/deferred_inputs.h"
#include "models/bit_predictor.h"

namespace zorvix {

class CompressionPipeline {
 public:
  // Builds the models if no bit has built them yet, as update() would.
  // The coder thread writes the archive; between drains the caller leaves
  // it alone. mode: ThreadMode::pipeline or ThreadMode::deferral.
  // hand_over_delay (tests): the coder thread takes a batch no sooner than
  // so long after the one before, a slow hand-over.
  CompressionPipeline(BitPredictor& predictor, CoderRange& range, ByteWriter& archive,
                      ThreadMode mode = ThreadMode::pipeline,
                      std::chrono::microseconds hand_over_delay = std::chrono::microseconds(0));
  // Stops the coder thread, coded or not (a failed run). After a drain(),
  // one thread can go on from where the pipeline stopped.
  ~CompressionPipeline();
  CompressionPipeline(const CompressionPipeline&) = delete;
  CompressionPipeline& operator=(const CompressionPipeline&) = delete;

  // Codes c's bits, most significant first.
  void code_byte(int c);
  // Returns once every bit given is coded; the predictor's probability and
  // the range are then as one thread leaves them.
  void drain();

  // The processor time the coder thread has used, and the time both
  // threads have spun waiting for each other (ns, all told; -1: unknown).
  int64_t coder_cpu_ns() const { return coder_clock_.ns(); }
  int64_t spun_ns() const { return handed_.spun_ns() + coded_.spun_ns(); }

  // Bits handed over at once.
  static constexpr uint32_t kBatch = 16;

 private:
  // Bits in flight at most, and how far ahead the other side must be to
  // wake a sleeping one: the side that is ahead mostly sleeps, and is woken
  // once per kWake bits.
  static constexpr uint32_t kSlots = 256;
  static constexpr uint32_t kWake = 128;
  // How many bits ahead each side fetches the slot lines it will use.
  static constexpr uint32_t kAhead = 4;

  // A slot: one bit's choices and contexts, then room for its inputs (as
  // many as a bit pushes at this level, and the 8 the mixer pads with), so
  // that the queue stays small beside the level's tables; deferring, then
  // the bit's DeferredInputs.
  struct alignas(kCacheLine) Slot {
    MixerInputs inputs{nullptr, nullptr, 0};
    BitContexts contexts{};
  };
  struct FreeAligned {
    void operator()(Slot* p) const { ::operator delete[](p, std::align_val_t(kCacheLine)); }
  };

  Slot& slot(uint32_t t) const {
    return *reinterpret_cast<Slot*>(reinterpret_cast<char*>(slots_.get()) + size_t(t % kSlots) * stride_);
  }
  static int16_t* inputs_of(Slot& s) { return reinterpret_cast<int16_t*>(&s + 1); }
  DeferredInputs& deferred_of(Slot& s) const {
    return *reinterpret_cast<DeferredInputs*>(reinterpret_cast<char*>(&s + 1) + room_);
  }

  // Asks for the lines of the slot a few bits ahead, to write: the coder
  // thread has them, and fetching them one store at a time would stall.
  void claim_ahead();
  // Fetches the lines of slot t that the coder thread will read: its
  // choices and contexts, and as many inputs as `inputs` (a guess).
  void fetch(uint32_t t, int inputs) const;
  void run_coder();
  void hand_over(bool urgent);

  BitPredictor& predictor_;
  CoderRange& range_;
  ByteWriter& archive_;
  bool defer_;
  std::chrono::microseconds hand_over_delay_;
  DeferralHolds holds_;                       // the sets whose last states the deferral holds
  size_t room_;                               // bytes of a slot's inputs
  size_t stride_;                             // bytes from one slot to the next
  std::unique_ptr<Slot, FreeAligned> slots_;  // slot t % kSlots holds bit t
  MixerInputs blank_;                         // empty inputs of the main mixer
  std::atomic<bool> stop_{false};
  // Bits the models have handed over, and bits coded.
  Progress handed_;
  Progress coded_;
  // The coder thread's range, read by the caller once coded_ says all is
  // coded (the probability it leaves is the predictor's, mix_bit()'s).
  alignas(kCacheLine) CoderRange coder_range_;
  // The caller's side.
  alignas(kCacheLine) uint32_t made_ = 0;  // bits modelled
  uint32_t free_until_ = 0;                // slots below this bit number may be filled
  std::thread coder_;
  ThreadClock coder_clock_;
};

}  // namespace zorvix
