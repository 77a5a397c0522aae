#include "coding/threading.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace zorvix {

namespace {

// The most threads that compression uses by default. Two (the models on
// one, the mixer, refinement and coder on the other) measured slower than
// one on the 15-core machine this was tuned on, loaded or quiet, and on two
// of its processors alone: the models lose the mixer's work that hid their
// table misses, and every bit's inputs cross between cores. So one, until
// two measure faster; ZORVIX_THREADS=2 runs the pipeline, 3 or more also
// moves the context sets' input passes to the coder thread.
constexpr int kThreadsThatPay = 1;

// How long a waiter spins before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(20);

}  // namespace

int usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

int compression_threads(int level, const char* forced, int cores) {
  if (level <= 0) return 1;
  if (forced) {
    char* end = nullptr;
    const long n = std::strtol(forced, &end, 10);
    if (end != forced && *end == '\0' && n >= 1) return n < 64 ? int(n) : 64;
  }
  return cores < kThreadsThatPay ? cores : kThreadsThatPay;
}

int compression_threads(int level) { return compression_threads(level, std::getenv("ZORVIX_THREADS"), usable_cores()); }

uint32_t Progress::wait_for(uint32_t target, uint32_t wake_at, const std::atomic<bool>& stop) {
  // Counts only grow, and the distance is below 2^31: compare by difference.
  auto reached = [&](uint32_t v) { return int32_t(v - target) >= 0; };
  uint32_t v = load();
  if (reached(v)) return v;
  const auto give_up = std::chrono::steady_clock::now() + kSpinTime;
  for (int i = 1; !reached(v); ++i) {
    cpu_relax();
    v = load();
    if (i % 64 == 0 && std::chrono::steady_clock::now() > give_up) break;
  }
  if (reached(v)) return v;
  std::unique_lock<std::mutex> lock(mutex_);
  wake_at_.store(wake_at, std::memory_order_relaxed);
  sleeping_.store(true, std::memory_order_seq_cst);
  moved_.wait(lock, [&] {
    v = value_.load(std::memory_order_seq_cst);
    return reached(v) || stop.load(std::memory_order_acquire);
  });
  sleeping_.store(false, std::memory_order_relaxed);
  return v;
}

}  // namespace zorvix
