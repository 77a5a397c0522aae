// ModeWatch: how a compression with a spare core keeps, as it goes, to the
// faster of its two-thread mode and one thread. Every mode writes the same
// bytes, so the choice can change at any batch; it is made once per window
// of kWindowBytes of input, from what the window cost:
//
//   On two threads: the window's wall time T against its work W, the
//   processor time both threads used less the time they spun waiting for
//   each other, which is about what one thread would need for the same
//   bits. Running well, T is 0.55-0.7 W. When T > kSlower * W, the
//   hand-overs waited on the other thread (a busy processor, a slow round
//   trip) so long that one thread would have been faster: the coder goes on
//   with one thread.
//   On one thread: a window in which the thread had its processor (its
//   processor time at least kHadProcessor of the wall time) counts toward
//   trying two threads again, after kFirstWait such windows, twice as many
//   after each fall-back, kLongestWait at most. On a busy machine the
//   thread shares its processor, and stays alone.
//
// Where the system gives no thread times, the mode is kept.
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

  // Watching a coder that starts in `mode`, a two-thread one.
  explicit ModeWatch(ThreadMode mode);
  // Switching between `mode` and one thread before each of the batches (16
  // bits each, counted from the body's start) in place of the rule: tests.
  ModeWatch(ThreadMode mode, std::vector<int64_t> switch_at);

  // The body's byte before which next() is to be called.
  int64_t next_check() const { return next_check_; }
  // At next_check(): what the window since the last call cost, wall time
  // and work (ns; work -1 where unknown). Returns the mode from here on.
  ThreadMode next(int64_t wall_ns, int64_t work_ns);

  ThreadMode mode() const { return now_; }
  // The batches before which the mode changed.
  const std::vector<int64_t>& switches() const { return switches_; }

 private:
  void switch_to(ThreadMode mode);

  ThreadMode two_;  // the two-thread mode
  ThreadMode now_;
  std::vector<int64_t> switch_at_;  // forced, in order; empty for the rule
  size_t forced_ = 0;               // switch_at_[forced_] comes next
  int64_t next_check_ = 0;
  int wait_ = 0;    // windows on one thread before the next try (0: no fall-back yet)
  int waited_ = 0;  // such windows so far
  std::vector<int64_t> switches_;
};

}  // namespace zorvix
