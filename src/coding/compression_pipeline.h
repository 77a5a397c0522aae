// CompressionPipeline: compression across two cores. Compressing, every bit
// is known beforehand and no model reads the mixer's output, so the models
// run ahead on the caller's thread (BitPredictor::model_bit) and leave each
// bit's mixer inputs, weight-set choices and refinement contexts in a
// bounded queue; a second thread takes them in order, mixes, refines and
// codes (BitPredictor::mix_bit, CoderRange::encode). Each side owns its
// state: the models and the coding state are the caller's, the mixer, the
// refinement maps and the range the coder thread's. The archive bytes are
// those of one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include "coding/archive_coder.h"
#include "coding/threading.h"
#include "model/bit_predictor.h"

namespace zorvix {

class CompressionPipeline {
 public:
  // Builds the models now, on the first bit to code, as update() would.
  CompressionPipeline(BitPredictor& predictor, CoderRange& range, std::FILE* archive);
  // Stops the coder thread, coded or not (a failed run).
  ~CompressionPipeline();
  CompressionPipeline(const CompressionPipeline&) = delete;
  CompressionPipeline& operator=(const CompressionPipeline&) = delete;

  // Codes c's bits, most significant first.
  void code_byte(int c);
  // Returns once every bit given is coded; the predictor's probability and
  // the range are then as one thread leaves them.
  void drain();

 private:
  // Bits in flight at most (some 1.7 KB each), bits handed over at once,
  // and how far ahead the other side must be to wake a sleeping one: the
  // side that is ahead mostly sleeps, and is woken once per kWake bits.
  static constexpr uint32_t kSlots = 512;
  static constexpr uint32_t kBatch = 16;
  static constexpr uint32_t kWake = 256;
  // How many bits ahead each side fetches the slot lines it will use.
  static constexpr uint32_t kAhead = 4;

  // The main mixer's capacity of inputs.
  static constexpr int kInputs = 800;

  struct alignas(kCacheLine) Slot {
    MixerInputs inputs{nullptr, nullptr, 0};
    BitContexts contexts{};
    // Empty inputs in x, made once: the models start each bit from it
    // without reading the mixer, whose lines the coder thread writes.
    MixerInputs empty{nullptr, nullptr, 0};
    alignas(kCacheLine) int16_t x[kInputs];
  };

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
  std::FILE* archive_;
  std::unique_ptr<Slot[]> slots_;  // slot t % kSlots holds bit t
  std::atomic<bool> stop_{false};
  // Bits the models have handed over, and bits coded.
  Progress handed_;
  Progress coded_;
  // The coder thread's state, read by the caller once coded_ says all is coded.
  alignas(kCacheLine) CoderRange coder_range_;
  int32_t coder_pr_ = 2048;
  // The caller's side.
  alignas(kCacheLine) uint32_t made_ = 0;  // bits modelled
  uint32_t free_until_ = 0;              // slots below this bit number may be filled
  std::thread coder_;
};

}  // namespace zorvix
