#include "frontend/run_report.h"

#include <cinttypes>

#include "frontend/platform.h"

namespace zorvix {

void print_run_report(const MemoryTally& tally) {
  print("Time %1.2f sec, used %" PRId64 " bytes of memory\n", tally.elapsed_seconds(), tally.peak());
}

}  // namespace zorvix
