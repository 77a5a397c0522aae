/*
 * Settles how many threads a coder uses and in which mode, and supplies the blocking side of
 * Progress. A set ZORVIX_THREADS fixes the mode unwatched; otherwise the usable CPUs, capped by
 * the caller's share, choose between one thread and a watched two-thread mode. wait_for() spins
 * briefly, then sleeps on the condition variable that publish() and wake() notify.
 */
#include "coding/threading.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/fatal_error.h"
#include "coding/processors.h"

namespace zorvix {

namespace {

// How long a waiter spins before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(20);

// More threads than this mean nothing more to any mode.
constexpr int kMostThreads = 1024;

}  // namespace

ThreadMode paying_mode(int level) { return level >= 5 ? ThreadMode::deferral : ThreadMode::pipeline; }

int thread_variable(const char* text) {
  if (!text) return 0;
  long long n = 0;
  const char* c = text;
  // Clamping at each digit keeps n from overflowing however long the text is: "5000" goes 5, 50,
  // 500, 1024.
  for (; *c >= '0' && *c <= '9'; ++c) n = std::min<long long>(n * 10 + (*c - '0'), kMostThreads);
  // A variable that is set but empty stops here too, since no digit moved c.
  if (c == text || *c != '\0' || n < 1) {
    // The text is the user's: only printable characters go into the message.
    std::string message = "ZORVIX_THREADS must be a whole number of at least 1, not '";
    for (c = text; *c && c - text < 40; ++c) message += *c >= ' ' && *c <= '~' ? *c : '?';
    message += *c ? "...'" : "'";
    fatal_text(message);
  }
  return int(n);
}

int thread_variable() { return thread_variable(std::getenv("ZORVIX_THREADS")); }

int thread_budget() {
  const int variable = thread_variable();
  return variable > 0 ? variable : usable_cpus();
}

// With budget 6 and 4 streams, indexes 0 and 1 get two threads and the others one; a budget below
// the stream count still gives each stream one.
int stream_share(int budget, int streams, int index) { return index < budget - streams ? 2 : 1; }

CoderThreads coder_threads(int level, int threads, int variable, int cpus) {
  CoderThreads plan;
  if (level <= 0) return plan;
  if (variable > 0) {
    // A stream's share of the budget gets the level's two-thread mode.
    plan.mode = threads <= 0 ? thread_mode(variable) : threads >= 2 ? paying_mode(level) : ThreadMode::one_thread;
    return plan;
  }
  const int n = threads > 0 ? std::min(threads, cpus) : cpus;
  if (n >= 2) {
    plan.mode = paying_mode(level);
    plan.watched = true;
  }
  return plan;
}

CoderThreads coder_threads(int level, int threads) {
  const int variable = thread_variable();
  // The CPU count is unused when the variable is set or the level is 0, so 1 stands in and
  // usable_cpus() is not called.
  return coder_threads(level, threads, variable, variable > 0 || level <= 0 ? 1 : usable_cpus());
}

uint32_t Progress::wait_for(uint32_t target, uint32_t wake_at, const std::atomic<bool>& stop) {
  // Counts only grow, and the distance is below 2^31: compare by difference.
  auto reached = [&](uint32_t v) { return int32_t(v - target) >= 0; };
  uint32_t v = load();
  if (reached(v)) return v;
  const auto spin_start = std::chrono::steady_clock::now();
  const auto give_up = spin_start + kSpinTime;
  auto now = spin_start;
  for (int i = 1; !reached(v); ++i) {
    cpu_relax();
    v = load();
    // The clock is read once in 64 turns, so a count reached in between leaves `now` stale; it is
    // read again after the loop.
    if (i % 64 == 0 && (now = std::chrono::steady_clock::now()) > give_up) break;
  }
  if (reached(v)) now = std::chrono::steady_clock::now();
  const int64_t spun = std::chrono::duration_cast<std::chrono::nanoseconds>(now - spin_start).count();
  spun_ns_.store(spun_ns_.load(std::memory_order_relaxed) + spun, std::memory_order_relaxed);
  if (reached(v)) return v;
  std::unique_lock<std::mutex> lock(mutex_);
  wake_at_.store(wake_at, std::memory_order_relaxed);
  // The flag goes up before the count is read again, while publish() stores the count before it
  // reads the flag; with both sequentially consistent, one side must see the other. Holding the
  // mutex until the wait begins keeps a notify from falling between the check and the sleep.
  sleeping_.store(true, std::memory_order_seq_cst);
  moved_.wait(lock, [&] {
    v = value_.load(std::memory_order_seq_cst);
    return reached(v) || stop.load(std::memory_order_acquire);
  });
  sleeping_.store(false, std::memory_order_relaxed);
  return v;
}

}  // namespace zorvix
