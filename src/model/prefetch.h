// A hint that a cache line will be read soon. Table lookups are cache misses
// at high levels, so their addresses are computed early and fetched ahead.
#pragma once

namespace zorvix {

inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace zorvix
