#include "model/refine_map.h"

namespace zorvix {

RefineMap::RefineMap(MemoryTally& tally, int32_t contexts) : entries_(tally, contexts * 33), last_(entries_.data()) {
  for (int32_t c = 0; c < contexts; ++c) {
    for (int k = 0; k < 33; ++k) {
      entries_[size_t(c * 33 + k)] = uint16_t(16 * logistic((k - 16) * 128));
    }
  }
}

}  // namespace zorvix
