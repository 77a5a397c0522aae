// ModeWatch: how a compression with a spare core keeps, as it goes, to the
// faster of its two-thread mode and one thread. Every mode writes the same
// bytes, so the choice can change at any batch; it is made once per window
// of kWindowBytes of input, from what the windows cost:
//
//   Trying the other mode: after kFirstWait windows in the chosen mode, the
//   coder runs kProbeWindows windows in the other one and sets their mean
//   wall time against the mean of the last kCompareWindows windows in the
//   chosen mode. The window after each switch is not timed: a thread just
//   started, and tables just moved between caches, would weigh against the
//   mode switched to. One thread is taken when it was at least as fast
//   (kOneThreadWins), two threads again only when they were clearly faster
//   (kTwoThreadsWin); then the next try comes after kFirstWait windows
//   again. A try that changes nothing doubles the wait, to kLongestWait.
//   Two threads can be slower than one with both of them busy (two virtual
//   processors on one physical core, tables fought over between caches):
//   only a window coded on one thread shows it.
//   On two threads, besides: a window whose wall time T is above kSlower
//   times its work W (the processor time of both threads less the time they
//   spun waiting for each other, about what one thread would need) waited so
//   long on hand-overs (a busy processor, a slow round trip) that one thread
//   is taken at once.
//   On one thread, only windows in which the thread had its processor (its
//   processor time at least kHadProcessor of the wall time, or unknown)
//   count toward the next try: on a busy machine it stays alone.
//
// The system's thread times are needed only for the last two checks.
#pragma once

#include <cstdint>
#include <vector>

#include "coding/threading.h"

namespace zorvix {

class ModeWatch {
 public:
  // 8 KiB, 4096 batches: 10-20 ms of level 1, 60-110 ms of level 5.
  static constexpr int64_t kWindowBytes = 8192;
  static constexpr double kSlower = 0.9;
  static constexpr double kHadProcessor = 0.9;
  static constexpr int kFirstWait = 4;
  static constexpr int kLongestWait = 64;
  static constexpr int kProbeWindows = 2;
  static constexpr int kCompareWindows = 8;
  static constexpr double kOneThreadWins = 1.0;
  static constexpr double kTwoThreadsWin = 0.9;

  // Watching a coder that starts in `mode`, a two-thread one.
  explicit ModeWatch(ThreadMode mode);
  // Switching between `mode` and one thread before each of the batches (16
  // bits each, counted from the body's start) in place of the rule: tests.
  ModeWatch(ThreadMode mode, std::vector<int64_t> switch_at);

  // The body's byte before which next() is to be called.
  int64_t next_check() const { return next_check_; }
  // At next_check(): what the window since the last call cost, wall time
  // and work (ns; work -1 where unknown). Returns the mode from here on
  // (the chosen one, or the other while it is tried).
  ThreadMode next(int64_t wall_ns, int64_t work_ns);

  ThreadMode mode() const { return now_; }
  // The batches before which the mode changed.
  const std::vector<int64_t>& switches() const { return switches_; }

 private:
  void switch_to(ThreadMode mode);
  ThreadMode other() const { return chosen_ == two_ ? ThreadMode::one_thread : two_; }
  // Takes `mode` as the chosen one from here; the next try after kFirstWait.
  void choose(ThreadMode mode);
  // A window in the chosen mode.
  void chosen_window(int64_t wall_ns, int64_t work_ns);
  // A window of a try; at its last, the choice.
  void probe_window(int64_t wall_ns);

  ThreadMode two_;                  // the two-thread mode
  ThreadMode chosen_;               // the mode the rule keeps to
  ThreadMode now_;                  // the mode running: chosen_, or the other one tried
  std::vector<int64_t> switch_at_;  // forced, in order; empty for the rule
  size_t forced_ = 0;               // switch_at_[forced_] comes next
  int64_t next_check_ = 0;
  int wait_ = kFirstWait;                 // windows in the chosen mode before the next try
  int waited_ = 0;                        // such windows so far
  int64_t recent_[kCompareWindows] = {};  // the chosen mode's last wall times, a ring
  int recent_count_ = 0;                  // windows in it since the choice
  int probe_left_ = 0;                    // windows of the try still to come
  int64_t probe_sum_ = 0;                 // the try's wall times so far
  bool settling_ = false;                 // the window after a switch: not timed
  std::vector<int64_t> switches_;
};

}  // namespace zorvix
