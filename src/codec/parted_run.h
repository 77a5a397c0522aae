// What a parted run may use and how it shares it: the thread and memory
// budgets (from the settings, the environment or the machine), the part
// size, the memory one part's coder takes, and the lock around the
// program's observer with the first error of any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#include "codec/zorvix.h"

namespace zorvix {

// The run's thread budget: `requested`, else ZORVIX_THREADS, else the
// CPUs the process may run on.
int thread_budget(int requested);
// The memory the parts running at once may take: `requested`, else
// ZORVIX_MEMORY, else half the physical memory (4 GiB when that is unknown).
int64_t memory_budget(int64_t requested);
// The part size: `requested`, else ZORVIX_PART_SIZE, else the rule's.
// Raises FatalError when it lies outside the part size's bounds.
int64_t part_size_setting(int64_t requested, int level, int64_t total_bytes);
// What one coder of this level takes (its tables), with a segment of
// `input` bytes held in memory.
int64_t coder_memory(int level, int64_t input);
// How many parts run at once, within both budgets: at least one, so that a
// part that alone needs more than the memory budget still runs, alone.
int parts_at_once(int threads, int64_t memory, int64_t part_memory, int32_t parts);

// Reads a count of bytes: digits, then optionally K, M or G (powers of
// 1024). False for anything else.
bool parse_byte_count(const char* text, int64_t& out);

// The threads of one parted run: a lock held around every call into the
// program, and the first error any of them raised, which stops the others
// at their next call and is raised again on the calling thread at the end.
class SharedRun {
 public:
  // Thrown into a thread once another failed, to unwind it quietly.
  struct Stopped {};

  std::mutex& lock() { return lock_; }
  // Records the error being handled (the first one wins) and stops the run.
  void fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> hold(error_lock_);
    if (!error_) error_ = e;
    stopped_.store(true);
  }
  bool stopped() const { return stopped_.load(); }
  // Throws Stopped when the run was stopped.
  void check_stopped() const {
    if (stopped()) throw Stopped{};
  }
  // Raises the first error again, if there was one.
  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex lock_;
  std::mutex error_lock_;
  std::exception_ptr error_;
  std::atomic<bool> stopped_{false};
};

}  // namespace zorvix
