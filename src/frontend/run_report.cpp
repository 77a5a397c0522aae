#include "frontend/run_report.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace zorvix {

namespace {

using Clock = std::chrono::steady_clock;

// Updates on a terminal, at most this often.
constexpr auto kUpdateInterval = std::chrono::milliseconds(250);
// The whole run's count elsewhere than on a terminal, this often in bytes.
constexpr int64_t kRunCountStep = int64_t(1) << 20;

// The names the summary shows before it says how many more there are.
constexpr size_t kSummaryNames = 5;

struct Progress {
  int64_t total = -1;
  Clock::time_point start;  // when the file's first byte came
  Clock::time_point shown;  // the last update
};
Progress progress;

// The whole run's bytes: those of the files before the one under way, and
// all of them; and when it began.
struct RunPosition {
  int64_t before = 0;
  int64_t total = 0;
  bool started = false;
  Clock::time_point start;
  Clock::time_point shown;
  int64_t counted = 0;  // the last count shown, elsewhere than on a terminal
};
RunPosition run;
std::mutex run_lock;

// The line under way, one for each thread: the parts of a parted run are
// coded at once, each on its own thread, and each tells its own files.
// Notices come from the models, on the thread that runs them. Kept by
// thread in one map, not in thread_local strings, whose destructors at a
// thread's end are not safe on every platform's thread library; a line
// leaves the map when it ends. Never destroyed, as a thread may still
// tell its line while the process ends.
class Lines {
 public:
  std::string get() {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = lines_.find(std::this_thread::get_id());
    return it == lines_.end() ? std::string() : it->second;
  }
  void set(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_[std::this_thread::get_id()] = text;
  }
  void add(const char* text) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_[std::this_thread::get_id()] += text;
  }
  std::string take() {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = lines_.find(std::this_thread::get_id());
    if (it == lines_.end()) return std::string();
    std::string text = std::move(it->second);
    lines_.erase(it);
    return text;
  }

 private:
  std::mutex lock_;
  std::map<std::thread::id, std::string> lines_;
};
Lines& lines = *new Lines;

// "1.5 MiB/s", from bytes per second.
std::string rate_text(double rate) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  while (rate >= 1024 && unit < 3) {
    rate /= 1024;
    ++unit;
  }
  char s[32];
  // One decimal is kept only below 10 of a scaled unit: 1536 gives "1.5 KiB/s", 20480 gives "20
  // KiB/s".
  std::snprintf(s, sizeof s, rate < 10 && unit > 0 ? "%.1f %s/s" : "%.0f %s/s", rate, kUnits[unit]);
  return s;
}

// "1:05" or "2:03:07".
std::string time_text(double seconds) {
  // The cap, 99:59:59, is tested before the cast, so a huge estimate cannot overflow the integer.
  const int64_t t = seconds > 359999 ? 359999 : int64_t(seconds + 0.5);
  char s[32];
  if (t >= 3600) {
    std::snprintf(s, sizeof s, "%d:%02d:%02d", int(t / 3600), int(t / 60 % 60), int(t % 60));
  } else {
    std::snprintf(s, sizeof s, "%d:%02d", int(t / 60), int(t % 60));
  }
  return s;
}

void show_on_terminal(int64_t i) {
  const Clock::time_point now = Clock::now();
  if (now - progress.shown < kUpdateInterval || now - progress.start < kUpdateInterval) return;
  progress.shown = now;
  const double seconds = std::chrono::duration<double>(now - progress.start).count();
  const double rate = double(i) / seconds;
  std::string text = lines.get();
  if (progress.total > 0) {
    // Coding may handle a few bytes more than the file holds (block headers).
    const int64_t done = i < progress.total ? i : progress.total;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", int(done * 100 / progress.total));
    text += std::string(percent) + "  " + rate_text(rate) + "  " + time_text(double(progress.total - done) / rate) +
            " left";
  } else {
    char count[24];
    std::snprintf(count, sizeof count, "%" PRId64, i);
    text += std::string(count) + " bytes  " + rate_text(rate);
  }
  // A run of many files also shows how far the whole run is.
  if (run.total > progress.total && run.total > 0) {
    const double run_seconds = std::chrono::duration<double>(now - run.start).count();
    const int64_t done = run.before + (progress.total > 0 && i > progress.total ? progress.total : i);
    const double run_rate = double(done) / run_seconds;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d%%", int(done * 100 / run.total));
    text += "  (all " + std::string(percent) + ", " + time_text(double(run.total - done) / run_rate) + " left)";
  }
  print_overlay(text);
}

// "37%  2.1 MiB/s  1:05 left" for the run's bytes so far.
std::string run_figure(int64_t done, int64_t total, double seconds) {
  const double rate = seconds > 0 ? double(done) / seconds : 0;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", total > 0 ? int(done * 100 / total) : 100);
  std::string text = std::string(percent) + "  " + rate_text(rate);
  if (rate > 0) text += "  " + time_text(double(total - done) / rate) + " left";
  return text;
}

}  // namespace

void begin_file_line(const std::string& opening) { lines.set(opening); }

void add_to_file_line(const char* text) { lines.add(text); }

std::string file_line_so_far() { return lines.get(); }

void end_file_line(const std::string& closing, bool problem) {
  const std::string text = lines.take() + closing;
  if (problem) {
    print_problem("%s\n", text.c_str());
  } else {
    print("%s\n", text.c_str());
  }
}

void print_fatal(const char* message) {
  if (!lines.get().empty()) {
    end_file_line(message ? message : "stopped", true);
  } else if (message) {
    print_problem("%s\n", message);
  }
}

void begin_progress(int64_t total) { progress.total = total; }

void set_run_position(int64_t before, int64_t total) {
  if (!run.started) {
    run.started = true;
    run.start = Clock::now();
  }
  run.before = before;
  run.total = total;
}

void show_run_progress(int64_t done, int64_t total) {
  static const bool terminal = output_is_terminal();
  std::lock_guard<std::mutex> hold(run_lock);
  const Clock::time_point now = Clock::now();
  if (!run.started) {
    run.started = true;
    run.start = run.shown = now;
  }
  if (terminal) {
    if (now - run.shown < kUpdateInterval) return;
    run.shown = now;
    print_overlay(run_figure(done, total, std::chrono::duration<double>(now - run.start).count()));
    return;
  }
  // Elsewhere, the count every MiB, as a file's count is shown.
  if (done - run.counted < kRunCountStep && done < total) return;
  run.counted = done;
  print("%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", done);
  flush_output();
}

void show_progress(int64_t i) {
  // Lets through multiples of 16384, so most calls cost one test.
  if ((i & 16383) != 0) return;
  static const bool terminal = output_is_terminal();
  if (i == 0) {
    progress.start = progress.shown = Clock::now();
    return;
  }
  if (terminal) {
    show_on_terminal(i);
    return;
  }
  // Twelve backspaces undo the field of width 12, so the next count overwrites this one.
  print("%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", i);
  flush_output();
}

std::string mode_text(uint32_t mode) {
  std::string s = "-";
  for (int shift = 6; shift >= 0; shift -= 3) {
    s += (mode >> shift) & 4 ? 'r' : '-';
    s += (mode >> shift) & 2 ? 'w' : '-';
    s += (mode >> shift) & 1 ? 'x' : '-';
  }
  return s;
}

void print_run_report(const MemoryTally& tally) {
  print("Time %1.2f sec, used %" PRId64 " bytes of memory\n", tally.elapsed_seconds(), tally.peak());
}

void RunProblems::add(Kind kind, const std::string& shown_name) {
  ++counts_[kind];
  ++total_;
  if (first_.size() < kSummaryNames) first_.push_back(shown_name);
}

void RunProblems::print_summary() const {
  if (total_ == 0) return;
  static const char* const kWords[kKinds] = {
      "left out",
      "refused",
      "damaged",
      "unverified",
      "incomplete",
      "not reached",
      "different",
      "not written",
      "flagged when archived",
      "changed while read",
      "not in the archive",
  };
  std::string kinds;
  for (int k = 0; k < kKinds; ++k) {
    if (counts_[k] == 0) continue;
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(counts_[k]) + " " + kWords[k];
  }
  std::string names;
  for (const std::string& n : first_) names += (names.empty() ? "" : ", ") + n;
  if (total_ > int64_t(first_.size())) names += " and " + std::to_string(total_ - int64_t(first_.size())) + " more";
  print_problem("Not all went well: %s (%s)\n", kinds.c_str(), names.c_str());
  if (!kept_.empty()) {
    print_problem("%" PRId64
                  " file(s) kept under a marked name, such as %s: they failed their check or could not be "
                  "checked\n",
                  int64_t(kept_.size()), kept_.front().c_str());
  }
}

}  // namespace zorvix
