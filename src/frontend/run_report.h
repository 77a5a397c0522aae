// What a run shows as it goes and at its end.
#pragma once

#include <cstdint>

#include "base/tracked_array.h"

namespace zorvix {

// The size of the file whose bytes show_progress counts next, for the share
// done and the time left; -1 when it is not known.
void begin_progress(int64_t total);

// Called before each byte of a file is handled, with its index (0 starts a
// file). When standard output is not a terminal it shows the index every
// 16384 bytes, overwriting itself in place, for scripts that read it; on a
// terminal, a few times a second, the share done, the rate and the time
// left.
void show_progress(int64_t i);

// The line that ends a run that did not fail: elapsed time and peak memory.
void print_run_report(const MemoryTally& tally);

}  // namespace zorvix
