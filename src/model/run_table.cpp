/*
 * Keeps the run in the current element: byte 2 counts, byte 3 is the repeated byte.
 */
#include "model/run_table.h"

namespace zorvix {

RunTable::RunTable(MemoryTally& tally, int32_t size_bytes)
    : table_(tally, size_bytes / 4), current_(table_.lookup(0)) {}

void RunTable::learn(int b) {
  if (current_[2] != 0 && current_[3] == b) {
    // Stopping at 255 keeps the count from wrapping to 0, which marks an empty element.
    if (current_[2] < 255) ++current_[2];
  } else {
    current_[2] = 1;
    current_[3] = uint8_t(b);
  }
}

}  // namespace zorvix
