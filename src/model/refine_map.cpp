#include "model/refine_map.h"

#include <algorithm>
#include <cstring>

namespace zorvix {

RefineMap::RefineMap(MemoryTally& tally, int32_t contexts) : entries_(tally, contexts * 33), last_(entries_.data()) {
  // Every context starts with the same curve: the first is computed, and the
  // filled part is then copied onto the rest, doubling each time.
  uint16_t* e = entries_.data();
  for (int k = 0; k < 33; ++k) e[k] = uint16_t(16 * logistic((k - 16) * 128));
  const size_t total = size_t(contexts) * 33;
  for (size_t filled = 33; filled < total; filled *= 2) {
    std::memcpy(e + filled, e, std::min(filled, total - filled) * sizeof(uint16_t));
  }
}

}  // namespace zorvix
