// The line that ends a run that did not fail: elapsed time and peak memory.
#pragma once

#include "frontend/tracked_array.h"

namespace zorvix {

void print_run_report(const MemoryTally& tally);

}  // namespace zorvix
