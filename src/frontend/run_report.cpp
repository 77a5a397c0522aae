#include "frontend/run_report.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace zorvix {

namespace {

using Clock = std::chrono::steady_clock;

// Updates on a terminal, at most this often.
constexpr auto kUpdateInterval = std::chrono::milliseconds(250);

struct Progress {
  int64_t total = -1;
  Clock::time_point start;  // when the file's first byte came
  Clock::time_point shown;  // the last update
};
Progress progress;

// "1.5 MiB/s", from bytes per second.
std::string rate_text(double rate) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  while (rate >= 1024 && unit < 3) {
    rate /= 1024;
    ++unit;
  }
  char s[32];
  std::snprintf(s, sizeof s, rate < 10 && unit > 0 ? "%.1f %s/s" : "%.0f %s/s", rate, kUnits[unit]);
  return s;
}

// "1:05" or "2:03:07".
std::string time_text(double seconds) {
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
  std::string text;
  if (progress.total > 0) {
    // Coding may handle a few bytes more than the file holds (block headers).
    const int64_t done = i < progress.total ? i : progress.total;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", int(done * 100 / progress.total));
    text = std::string(percent) + "  " + rate_text(rate) + "  " + time_text(double(progress.total - done) / rate) +
           " left";
  } else {
    char count[24];
    std::snprintf(count, sizeof count, "%" PRId64, i);
    text = std::string(count) + " bytes  " + rate_text(rate);
  }
  print_overlay(text);
}

}  // namespace

void begin_progress(int64_t total) { progress.total = total; }

void show_progress(int64_t i) {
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
  print("%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", i);
  flush_output();
}

void print_run_report(const MemoryTally& tally) {
  print("Time %1.2f sec, used %" PRId64 " bytes of memory\n", tally.elapsed_seconds(), tally.peak());
}

}  // namespace zorvix
