// What a run shows as it goes and at its end.
#pragma once

#include <cstdint>

#include "frontend/tracked_array.h"

namespace zorvix {

// Shows the byte index i every 16384 bytes, overwriting itself in place.
void show_progress(int64_t i);

// The line that ends a run that did not fail: elapsed time and peak memory.
void print_run_report(const MemoryTally& tally);

}  // namespace zorvix
