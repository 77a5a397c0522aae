// What the system says of the processors compression may use: how many this
// process may run on, and how much processor time a thread has used (what
// the choice between one thread and two is judged by). On Linux and Windows;
// elsewhere the hardware's count and no thread clock.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace zorvix {

// The processors this process may run on (its affinity mask), and no more
// than its cgroup's CPU quota grants; at least 1.
int usable_cpus();

// The whole processors a cgroup CPU quota grants to the process whose
// /proc/self and cgroup folders lie under `root` ("" for the real ones): the
// least quota / period, rounded down (at least 1), of its own cgroup and
// those above it, in cgroup v2 (cpu.max) or v1 (cpu.cfs_quota_us and
// cpu.cfs_period_us); 0 when none is set or none can be read.
int cgroup_cpu_quota(const std::string& root = "");

// The processor time, user and system, that one thread has used so far.
class ThreadClock {
 public:
  // The calling thread's clock, read by that thread (on Windows it is a
  // handle that names whichever thread reads it).
  static ThreadClock of_this_thread();
  // The clock of a running thread, read by any thread while it runs.
  explicit ThreadClock(std::thread& thread);
  ThreadClock() = default;  // no thread's: ns() is -1

  // Nanoseconds, or -1 where the system cannot tell.
  int64_t ns() const;

 private:
  // Each platform uses its own of these.
  [[maybe_unused]] void* handle_ = nullptr;  // Windows: the thread's handle
  [[maybe_unused]] bool has_clock_ = false;  // Linux: the thread's clockid_t
  [[maybe_unused]] int64_t clock_ = 0;
};

}  // namespace zorvix
