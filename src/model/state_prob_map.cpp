/*
 * Seeds the 256 map entries from the zero and one counts of their bit-history states.
 */
#include "model/state_prob_map.h"

#include "model/bit_history_table.h"

namespace zorvix {

uint16_t state_prob_initial(int s) {
  uint32_t z = kBitHistoryTable[s].count0;
  uint32_t o = kBitHistoryTable[s].count1;
  // Counts 0 and 3 become 0 and 192, giving 193 * 65536 / 194 = 65198; two zero counts give 32768.
  if (z == 0) o *= 64;
  if (o == 0) z *= 64;
  return uint16_t(((o + 1) * 65536) / (z + o + 2));
}

StateProbMap::StateProbMap(MemoryTally& tally) : entries_(tally, 256) {
  for (int s = 0; s < 256; ++s) entries_[size_t(s)] = state_prob_initial(s);
}

}  // namespace zorvix
