// The thread primitives of compression across cores: how many threads to
// use, and a count one thread raises while another waits for it. Built on
// the standard library alone, so it compiles wherever the program does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zorvix {

constexpr size_t kCacheLine = 64;

// The processors this process may run on (its affinity mask where the
// system tells it), at least 1.
int usable_cores();

// The three ways compression runs a bit, by its thread count; all three
// write the same archive bytes, through the same HashedContextSet,
// BitPredictor and NeuralMixer code.
//   one_thread (1, the default): ArchiveCoder::code_bit() codes the bit and
//     calls BitPredictor::update(): ModelSet::run_models() trains the main
//     mixer, runs the models (each HashedContextSet::contribute() steps its
//     contexts in one loop, table half then input half) and mixes
//     (NeuralMixer::output()); the refinement follows.
//   pipeline (2, CompressionPipeline): the caller's thread runs
//     BitPredictor::model_bit(), the models as above, into a queue slot's
//     MixerInputs; the coder thread takes the slots in order:
//     BitPredictor::mix_bit() (NeuralMixer::take_inputs(), update(),
//     output(), the refinement), then the range coder.
//   deferral (3 or more): the pipeline, with each set's loop running the
//     table halves alone on the caller's thread and leaving the input halves
//     in the slot's DeferredInputs, which the coder thread runs before it
//     mixes.
enum class ThreadMode { one_thread, pipeline, deferral };
inline ThreadMode thread_mode(int threads) {
  return threads <= 1 ? ThreadMode::one_thread : threads == 2 ? ThreadMode::pipeline : ThreadMode::deferral;
}

// The threads that compression at `level` uses: at level 0 one; else
// ZORVIX_THREADS when it is a number from 1 up (64 at most), else the usable
// cores up to the number that pays by default, which is one for now
// (threading.cpp says why).
int compression_threads(int level);
// The same with `forced` as the variable's text (null when it is not set)
// and `cores` usable.
int compression_threads(int level, const char* forced, int cores);

// Tells the processor that this thread is spinning.
inline void cpu_relax() {
#if defined(ZORVIX_CPU_X86)
  __builtin_ia32_pause();
#elif defined(ZORVIX_CPU_AARCH64)
  asm volatile("yield");
#endif
}

// A count that one thread raises and another waits on. A waiter spins a
// little (a hand-off then costs well under a microsecond), then sleeps; once
// asleep it is woken only when the count has gone some way past what it
// needs (or on an urgent publish), so that a thread that is mostly ahead
// of the other sleeps long and wakes rarely, and leaves its processor free.
class alignas(kCacheLine) Progress {
 public:
  uint32_t load() const { return value_.load(std::memory_order_acquire); }

  // Everything written before it is seen by a thread that sees v. Urgent:
  // the publisher waits next, so a sleeper must see v now.
  void publish(uint32_t v, bool urgent = false) {
    value_.store(v, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) &&
        (urgent || int32_t(v - wake_at_.load(std::memory_order_relaxed)) >= 0)) {
      std::lock_guard<std::mutex> lock(mutex_);
      moved_.notify_all();
    }
  }

  // Waits until the count reaches target, or `stop` is set; once asleep,
  // until it reaches wake_at (at least target) or an urgent publish.
  // Returns the count.
  uint32_t wait_for(uint32_t target, uint32_t wake_at, const std::atomic<bool>& stop);

  // Wakes a sleeping waiter so that it sees `stop`.
  void wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    moved_.notify_all();
  }

 private:
  std::atomic<uint32_t> value_{0};
  std::atomic<uint32_t> wake_at_{0};
  std::atomic<bool> sleeping_{false};
  alignas(kCacheLine) std::mutex mutex_;
  std::condition_variable moved_;
};

}  // namespace zorvix
