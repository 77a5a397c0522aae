// The thread primitives of compression across cores: the modes, how many
// threads a coder uses and how, and a count one thread raises while another
// waits for it. Built on the standard library alone, so it compiles
// wherever the program does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zorvix {

constexpr size_t kCacheLine = 64;

// The three ways compression runs a bit; all three write the same archive
// bytes, through the same HashedContextSet, BitPredictor and NeuralMixer
// code.
//   one_thread: ArchiveCoder::code_bit() codes the bit and calls
//     BitPredictor::update(): ModelSet::run_models() trains the main mixer,
//     runs the models (each HashedContextSet::contribute() steps its
//     contexts in one loop, table half then input half) and mixes
//     (NeuralMixer::output()); the refinement follows.
//   pipeline (CompressionPipeline): the caller's thread runs
//     BitPredictor::model_bit(), the models as above, into a queue slot's
//     MixerInputs; the coder thread takes the slots in order:
//     BitPredictor::mix_bit() (NeuralMixer::take_inputs(), update(),
//     output(), the refinement), then the range coder.
//   deferral: the pipeline, with each set's loop running the table halves
//     alone on the caller's thread and leaving the input halves in the
//     slot's DeferredInputs, which the coder thread runs before it mixes.
enum class ThreadMode { one_thread, pipeline, deferral };

// The mode a thread count fixes: 1 one thread, 2 the pipeline, 3 or more
// the deferral.
inline ThreadMode thread_mode(int threads) {
  return threads <= 1 ? ThreadMode::one_thread : threads == 2 ? ThreadMode::pipeline : ThreadMode::deferral;
}

// The two-thread mode that pays at a level (1-9): measured on two pinned
// cores, the pipeline at levels 1-4, where the models' half and the
// coder's are near even, and the deferral from level 5, where the models
// are most of the work (threading.cpp has the figures).
ThreadMode paying_mode(int level);

// How a coder compresses across threads.
struct CoderThreads {
  ThreadMode mode = ThreadMode::one_thread;  // the mode it starts in
  // Whether it watches itself (ModeWatch): it carries on with one thread
  // where two run slower, and tries its mode again later.
  bool watched = false;
  // For tests. Batches (of 16 bits, from the body's start) at which the
  // coder switches between `mode` and one thread, in place of the rule;
  // and how long the coder thread takes for each batch at least, a slow
  // hand-over.
  std::vector<int64_t> switch_at;
  std::chrono::microseconds hand_over_delay{0};
};

// ZORVIX_THREADS: the run's thread budget. Its value when set (a whole
// number from 1 up; above 1024 it counts as 1024), 0 when it is not;
// anything else raises FatalError, saying so.
int thread_variable();
// The same for the variable's text (null: not set).
int thread_variable(const char* text);

// The threads a whole run may use: ZORVIX_THREADS when set, else the
// usable CPUs (usable_cpus()).
int thread_budget();

// The share of the index-th of `streams` coded at once (a parted archive,
// each part its own coder) in a budget of threads, the streams first: one
// each, then a second thread for as many streams as the budget has left
// (two are all that a coder's modes use). Pass it as the coder's `threads`.
int stream_share(int budget, int streams, int index);

// How the coder of a body at `level` uses threads, given `threads`:
//   0       ZORVIX_THREADS when set, which fixes the mode (thread_mode()),
//           with no switching; else the usable CPUs: with two or more, the
//           mode that pays at the level, watched; with one, one thread.
//   n >= 1  this coder's share of the run's threads, as a caller that runs
//           several streams at once deals them out: with ZORVIX_THREADS
//           set, one thread for a share of one and the level's two-thread
//           mode for more, with no switching; else as above with at most n.
// Level 0 codes nothing: one thread.
CoderThreads coder_threads(int level, int threads);
// The same with the variable's value (thread_variable()) and `cpus` usable.
CoderThreads coder_threads(int level, int threads, int variable, int cpus);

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

  // Nanoseconds the waiter has spent spinning in wait_for(), all told:
  // processor time that no work used. Read from any thread.
  int64_t spun_ns() const { return spun_ns_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> value_{0};
  std::atomic<uint32_t> wake_at_{0};
  std::atomic<bool> sleeping_{false};
  alignas(kCacheLine) std::mutex mutex_;
  std::condition_variable moved_;
  std::atomic<int64_t> spun_ns_{0};  // written by the waiter alone
};

}  // namespace zorvix
