#include "frontend/run_report.h"

#include <cinttypes>

#include "frontend/platform.h"

namespace zorvix {

void show_progress(int64_t i) {
  if (i > 0 && (i & 16383) == 0) {
    print("%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", i);
    flush_output();
  }
}

void print_run_report(const MemoryTally& tally) {
  print("Time %1.2f sec, used %" PRId64 " bytes of memory\n", tally.elapsed_seconds(), tally.peak());
}

}  // namespace zorvix
