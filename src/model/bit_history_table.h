// BitHistoryTable: the fixed state machine of bit histories. Each state
// summarises the zeros and ones seen in one context; states 253..255 never
// occur. The table is format data, not computed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zorvix {

struct BitHistoryRow {
  uint8_t next0, next1, count0, count1;
};

extern const BitHistoryRow kBitHistoryTable[256];

namespace detail {
// kNextState[y][s]: the state after bit y, the table's next0 and next1.
extern const std::array<std::array<uint8_t, 256>, 2> kNextState;
// Per state: bit 0 set if it stands for no zeros, bit 1 if for no ones.
extern const std::array<uint8_t, 256> kNoCount;
}  // namespace detail

// The state after bit y (0 or 1).
inline uint8_t next_state(uint8_t s, int y) { return detail::kNextState[std::size_t(y)][s]; }

}  // namespace zorvix
