// TrackedArray: a zero-filled heap array whose byte size is counted in a
// MemoryTally while it exists. Every table of the program is one, so the
// tally's peak is the real memory the models took.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/fatal_error.h"

namespace zorvix {

// Bytes held by tracked arrays now, and the most ever held. Widened to 64 bits:
// the tables of level 9 alone pass 2 GiB. Atomic, so that the coders of
// several parts running at once share one tally and its peak is the run's.
class MemoryTally {
 public:
  MemoryTally() : start_clock_(std::chrono::steady_clock::now()) {}
  MemoryTally(const MemoryTally&) = delete;
  MemoryTally& operator=(const MemoryTally&) = delete;

  void add(int64_t bytes) {
    const int64_t now = current_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  void remove(int64_t bytes) { current_.fetch_sub(bytes, std::memory_order_relaxed); }
  int64_t current() const { return current_.load(std::memory_order_relaxed); }
  int64_t peak() const { return peak_.load(std::memory_order_relaxed); }
  // Seconds since the tally was created (the start of the run).
  double elapsed_seconds() const {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_clock_).count();
    return double(ms) * 0.001;
  }

 private:
  std::atomic<int64_t> current_{0};
  std::atomic<int64_t> peak_{0};
  std::chrono::steady_clock::time_point start_clock_;
};

// Zero-filled memory. Large blocks (the model tables) come from the system
// in whole pages, backed by huge pages where the system offers them: their
// lookups are random, and huge pages spare most of the TLB misses.
void* allocate_zeroed(size_t bytes);
void free_block(void* block, size_t bytes);

// Align is 0 (none), 16 or 64. With an alignment the block carries Align spare
// bytes and data starts strictly above block, at the next multiple of Align.
template <typename T, int Align = 0>
class TrackedArray {
  static_assert(Align == 0 || Align == 16 || Align == 64, "alignment");

 public:
  TrackedArray() = default;
  explicit TrackedArray(MemoryTally& tally) : tally_(&tally) {}
  TrackedArray(MemoryTally& tally, int32_t n) : tally_(&tally) { create(n); }
  ~TrackedArray() { release(); }
  TrackedArray(const TrackedArray&) = delete;
  TrackedArray& operator=(const TrackedArray&) = delete;

  // Allocates n zero-filled elements; n <= 0 leaves the array empty.
  void create(int32_t n) {
    count_ = reserved_ = n;
    if (n <= 0) {
      block_ = nullptr;
      data_ = nullptr;
      return;
    }
    int64_t bytes = block_bytes(n);
    tally_->add(bytes);
    block_ = static_cast<char*>(allocate_zeroed(size_t(bytes)));
    if (!block_) fatal_error("Out of memory");
    block_size_ = size_t(bytes);
    if (Align == 0) {
      data_ = reinterpret_cast<T*>(block_);
    } else {
      uintptr_t b = reinterpret_cast<uintptr_t>(block_);
      data_ = reinterpret_cast<T*>(b - b % Align + Align);
    }
  }

  // Growing reallocates and keeps the first elements; shrinking only lowers count.
  void resize(int32_t n) {
    if (n <= reserved_) {
      count_ = n;
      return;
    }
    char* old_block = block_;
    size_t old_size = block_size_;
    T* old_data = data_;
    int32_t old_count = count_;
    create(n);
    if (old_block && old_data) {
      int32_t keep = n < old_count ? n : old_count;
      std::memcpy(static_cast<void*>(data_), old_data, size_t(keep) * sizeof(T));
      tally_->remove(block_bytes(old_count));
      free_block(old_block, old_size);
    }
  }

  // The tally is lowered by the size of count elements, as the array stands.
  void release() {
    if (block_) {
      tally_->remove(block_bytes(count_));
      free_block(block_, block_size_);
    }
    block_ = nullptr;
    data_ = nullptr;
    count_ = reserved_ = 0;
  }

  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  int32_t count() const { return count_; }
  int32_t reserved() const { return reserved_; }
  const void* block() const { return block_; }

 private:
  static int64_t block_bytes(int32_t n) { return int64_t(n) * int64_t(sizeof(T)) + Align; }

  MemoryTally* tally_ = nullptr;
  size_t block_size_ = 0;
  int32_t count_ = 0;
  int32_t reserved_ = 0;
  char* block_ = nullptr;
  T* data_ = nullptr;
};

}  // namespace zorvix
