#include "coding/processors.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <time.h>
#elif defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#if defined(__MINGW32__)
#include <pthread.h>
#endif
#endif

namespace zorvix {

namespace {

// The first line of a file, or "" when it cannot be read.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// quota / period in whole processors, at least 1; 0 for no quota.
int whole_cpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return int(std::max<long long>(1, quota / period));
}

// A cgroup v2 cpu.max: "max 100000" or "150000 100000".
int cpus_of_cpu_max(const std::string& line) {
  long long quota = 0, period = 0;
  if (std::sscanf(line.c_str(), "%lld %lld", &quota, &period) != 2) return 0;
  return whole_cpus(quota, period);
}

// A cgroup v1 folder's cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
int cpus_of_cfs(const std::string& dir) {
  long long quota = 0, period = 0;
  if (std::sscanf(first_line(dir + "/cpu.cfs_quota_us").c_str(), "%lld", &quota) != 1) return 0;
  if (std::sscanf(first_line(dir + "/cpu.cfs_period_us").c_str(), "%lld", &period) != 1) return 0;
  return whole_cpus(quota, period);
}

bool has_word(const std::string& list, const std::string& word) {
  std::stringstream words(list);
  for (std::string w; std::getline(words, w, ',');) {
    if (w == word) return true;
  }
  return false;
}

// Where a cgroup hierarchy is mounted: the folder of the hierarchy it shows
// (its root) and where it shows it.
struct CgroupMount {
  std::string root;
  std::string point;
};

// The mount of the cgroup v2 hierarchy (v2) or of v1's cpu controller, from
// /proc/self/mountinfo: "id parent dev ROOT POINT options [tags] - TYPE
// source superoptions".
bool find_mount(const std::string& mountinfo, bool v2, CgroupMount& found) {
  std::ifstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    std::stringstream fields(line);
    std::string id, parent, dev, root, point, word;
    if (!(fields >> id >> parent >> dev >> root >> point)) continue;
    while (fields >> word && word != "-") {
    }
    std::string type, source, options;
    if (!(fields >> type >> source >> options)) continue;
    if (v2 ? type == "cgroup2" : type == "cgroup" && has_word(options, "cpu")) {
      found = CgroupMount{root, point};
      return true;
    }
  }
  return false;
}

// The least quota of the folder `path` (the process's cgroup, as
// /proc/self/cgroup gives it) and the folders above it, up to the mount.
int least_quota(const std::string& root, const CgroupMount& mount, const std::string& path, bool v2) {
  // The process's path is from the hierarchy's root; the mount shows the
  // hierarchy from mount.root on (a container's own cgroup, say).
  std::string rel = path;
  if (mount.root != "/")
    rel = path.compare(0, mount.root.size(), mount.root) == 0 ? path.substr(mount.root.size()) : "";
  const std::string top = root + mount.point;
  std::string dir = top + rel;
  while (!dir.empty() && dir.back() == '/' && dir.size() > top.size()) dir.pop_back();
  int least = 0;
  for (;;) {
    const int cpus = v2 ? cpus_of_cpu_max(first_line(dir + "/cpu.max")) : cpus_of_cfs(dir);
    if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
    if (dir.size() <= top.size()) break;
    dir.erase(std::max(dir.rfind('/'), top.size()));
  }
  return least;
}

}  // namespace

int cgroup_cpu_quota(const std::string& root) {
  std::ifstream in(root + "/proc/self/cgroup");
  int least = 0;
  // "0::/path" for v2; "id:cpu,cpuacct:/path" for v1's cpu controller.
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const bool v2 = line.compare(0, a, "0") == 0 && controllers.empty();
    if (!v2 && !has_word(controllers, "cpu")) continue;
    CgroupMount mount;
    if (!find_mount(root + "/proc/self/mountinfo", v2, mount)) continue;
    const int cpus = least_quota(root, mount, line.substr(b + 1), v2);
    if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
  }
  return least;
}

int usable_cpus() {
  int n = 0;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#elif defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process; process &= process - 1) ++n;
  }
#endif
  if (n <= 0) n = int(std::thread::hardware_concurrency());
#if defined(__linux__)
  const int quota = cgroup_cpu_quota();
  if (quota > 0 && quota < n) n = quota;
#endif
  return n > 0 ? n : 1;
}

ThreadClock ThreadClock::of_this_thread() {
  ThreadClock c;
#if defined(__linux__)
  clockid_t id;
  if (pthread_getcpuclockid(pthread_self(), &id) == 0) {
    c.clock_ = id;
    c.has_clock_ = true;
  }
#elif defined(_WIN32)
  c.handle_ = GetCurrentThread();
#endif
  return c;
}

ThreadClock::ThreadClock(std::thread& thread) {
#if defined(__linux__)
  clockid_t id;
  if (pthread_getcpuclockid(thread.native_handle(), &id) == 0) {
    clock_ = id;
    has_clock_ = true;
  }
#elif defined(__MINGW32__)
  handle_ = pthread_gethandle(thread.native_handle());
#elif defined(_WIN32)
  handle_ = thread.native_handle();
#else
  (void)thread;
#endif
}

int64_t ThreadClock::ns() const {
#if defined(__linux__)
  timespec t;
  if (has_clock_ && clock_gettime(clockid_t(clock_), &t) == 0) return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
#elif defined(_WIN32)
  FILETIME created, exited, kernel, user;
  if (handle_ && GetThreadTimes(handle_, &created, &exited, &kernel, &user)) {
    auto ticks = [](const FILETIME& f) { return int64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) * 100;  // in 100 ns
  }
#endif
  return -1;
}

}  // namespace zorvix
