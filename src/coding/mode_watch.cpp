/*
 * Decides at each check which mode a coder runs next, from the window costs given to next(). A
 * window goes to chosen_window() or probe_window() by whether the running mode is the chosen one,
 * and both change modes through switch_to(). With forced switches the costs are ignored and each
 * call toggles the mode.
 */
#include "coding/mode_watch.h"

#include <algorithm>
#include <utility>

namespace zorvix {

namespace {

// Bytes in a batch of the pipeline's hand-overs (16 bits).
constexpr int64_t kBatchBytes = 2;

}  // namespace

ModeWatch::ModeWatch(ThreadMode mode) : two_(mode), chosen_(mode), now_(mode), next_check_(kWindowBytes) {}

ModeWatch::ModeWatch(ThreadMode mode, std::vector<int64_t> switch_at)
    : two_(mode), chosen_(mode), now_(mode), switch_at_(std::move(switch_at)) {
  // A batch listed twice would toggle the mode twice at one place.
  std::sort(switch_at_.begin(), switch_at_.end());
  switch_at_.erase(std::unique(switch_at_.begin(), switch_at_.end()), switch_at_.end());
  // A switch before the first batch is the mode it starts in.
  for (; forced_ < switch_at_.size() && switch_at_[forced_] <= 0; ++forced_)
    now_ = now_ == two_ ? ThreadMode::one_thread : two_;
  next_check_ = forced_ < switch_at_.size() ? switch_at_[forced_] * kBatchBytes : -1;
}

void ModeWatch::switch_to(ThreadMode mode) {
  if (mode == now_) return;
  now_ = mode;
  settling_ = true;
  // Reads next_check_, so next() must advance it only afterwards: a switch at byte 8192 is batch
  // 4096.
  switches_.push_back(next_check_ / kBatchBytes);
}

void ModeWatch::choose(ThreadMode mode) {
  chosen_ = mode;
  recent_count_ = 0;
  waited_ = 0;
  wait_ = kFirstWait;
  // After a won try this mode is already running, so nothing settles and the next window is timed.
  switch_to(mode);
}

void ModeWatch::chosen_window(int64_t wall_ns, int64_t work_ns) {
  const bool known = work_ns >= 0;
  if (chosen_ == two_ && known && double(wall_ns) > kSlower * double(work_ns)) {
    choose(ThreadMode::one_thread);
    return;
  }
  if (settling_) {
    settling_ = false;
  } else {
    // The count runs on past the ring's size; probe_window() caps it.
    recent_[recent_count_++ % kCompareWindows] = wall_ns;
  }
  const bool had_processor = !known || double(work_ns) >= kHadProcessor * double(wall_ns);
  if (chosen_ == two_ || had_processor) ++waited_;
  if (waited_ < wait_) return;
  waited_ = 0;
  probe_left_ = kProbeWindows;
  probe_sum_ = 0;
  switch_to(other());
}

void ModeWatch::probe_window(int64_t wall_ns) {
  if (settling_) {
    settling_ = false;
    return;
  }
  probe_sum_ += wall_ns;
  if (--probe_left_ > 0) return;
  const int n = std::min(recent_count_, kCompareWindows);
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += recent_[i];
  const double tried = double(probe_sum_) / kProbeWindows;
  const double margin = now_ == ThreadMode::one_thread ? kOneThreadWins : kTwoThreadsWin;
  // Against a chosen mean of 100, two threads need 90 or less, one thread 100 or less.
  if (n > 0 && tried <= margin * double(sum) / n) {
    choose(now_);
  } else {
    switch_to(chosen_);
    // Failed tries stretch the wait from 4 windows to 8, 16, 32, then 64.
    wait_ = std::min(2 * wait_, kLongestWait);
  }
}

ThreadMode ModeWatch::next(int64_t wall_ns, int64_t work_ns) {
  if (!switch_at_.empty()) {
    switch_to(now_ == two_ ? ThreadMode::one_thread : two_);
    ++forced_;
    next_check_ = forced_ < switch_at_.size() ? switch_at_[forced_] * kBatchBytes : -1;
    return now_;
  }
  if (wall_ns > 0) {
    if (now_ != chosen_) {
      probe_window(wall_ns);
    } else {
      chosen_window(wall_ns, work_ns);
    }
  }
  next_check_ += kWindowBytes;
  return now_;
}

}  // namespace zorvix
