#include "coding/mode_watch.h"

#include <algorithm>
#include <utility>

namespace zorvix {

namespace {

// Bytes in a batch of the pipeline's hand-overs (16 bits).
constexpr int64_t kBatchBytes = 2;

}  // namespace

ModeWatch::ModeWatch(ThreadMode mode) : two_(mode), now_(mode), next_check_(kWindowBytes) {}

ModeWatch::ModeWatch(ThreadMode mode, std::vector<int64_t> switch_at)
    : two_(mode), now_(mode), switch_at_(std::move(switch_at)) {
  std::sort(switch_at_.begin(), switch_at_.end());
  switch_at_.erase(std::unique(switch_at_.begin(), switch_at_.end()), switch_at_.end());
  // A switch before the first batch is the mode it starts in.
  for (; forced_ < switch_at_.size() && switch_at_[forced_] <= 0; ++forced_)
    now_ = now_ == two_ ? ThreadMode::one_thread : two_;
  next_check_ = forced_ < switch_at_.size() ? switch_at_[forced_] * kBatchBytes : -1;
}

void ModeWatch::switch_to(ThreadMode mode) {
  now_ = mode;
  switches_.push_back(next_check_ / kBatchBytes);
}

ThreadMode ModeWatch::next(int64_t wall_ns, int64_t work_ns) {
  if (!switch_at_.empty()) {
    switch_to(now_ == two_ ? ThreadMode::one_thread : two_);
    ++forced_;
    next_check_ = forced_ < switch_at_.size() ? switch_at_[forced_] * kBatchBytes : -1;
    return now_;
  }
  if (work_ns >= 0 && wall_ns > 0) {
    if (now_ == two_) {
      if (double(wall_ns) > kSlower * double(work_ns)) {
        switch_to(ThreadMode::one_thread);
        wait_ = wait_ == 0 ? kFirstWait : std::min(2 * wait_, kLongestWait);
        waited_ = 0;
      }
    } else if (double(work_ns) >= kHadProcessor * double(wall_ns) && ++waited_ >= wait_) {
      switch_to(two_);
    }
  }
  next_check_ += kWindowBytes;
  return now_;
}

}  // namespace zorvix
