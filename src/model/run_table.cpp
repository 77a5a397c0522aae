#include "model/run_table.h"

#include "model/numeric_tables.h"

namespace zorvix {

RunTable::RunTable(MemoryTally& tally, int32_t size_bytes)
    : table_(tally, size_bytes / 4), current_(table_.lookup(0)) {}

void RunTable::learn(int b) {
  if (current_[2] != 0 && current_[3] == b) {
    if (current_[2] < 255) ++current_[2];
  } else {
    current_[2] = 1;
    current_[3] = uint8_t(b);
  }
}

int RunTable::input(const CodingState& st) const {
  int v = current_[3];
  if (((v + 256) >> (8 - st.bit_index)) != st.partial) return 0;
  int size = log_scaled(current_[2] + 1) * 8;
  return ((v >> (7 - st.bit_index)) & 1) ? size : -size;
}

}  // namespace zorvix
