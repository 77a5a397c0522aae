// BitHistoryTable: the fixed state machine of bit histories. Each state
// summarises the zeros and ones seen in one context; states 253..255 never
// occur. The table is format data, not computed.
#pragma once

#include <cstdint>

namespace zorvix {

struct BitHistoryRow {
  uint8_t next0, next1, count0, count1;
};

extern const BitHistoryRow kBitHistoryTable[256];

// The state after bit y (0 or 1).
inline uint8_t next_state(uint8_t s, int y) {
  return y ? kBitHistoryTable[s].next1 : kBitHistoryTable[s].next0;
}

}  // namespace zorvix
