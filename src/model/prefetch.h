// Hints that a cache line will be read (or written) soon. Table lookups are
// cache misses at high levels, so their addresses are computed early and
// fetched ahead.
#pragma once

namespace zorvix {

// An asm statement rather than __builtin_prefetch where the compiler allows:
// the compiler takes the builtin to have no effect, and so drops every call
// of a function that does nothing but prefetch (the match model's fetches
// ahead were lost that way).
inline void prefetch(const void* p) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(ZORVIX_CPU_X86)
  __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#elif (defined(__GNUC__) || defined(__clang__)) && defined(ZORVIX_CPU_AARCH64)
  __asm__ volatile("prfm pldl1keep, [%0]" : : "r"(p));
#elif defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// A hint that a cache line will be written soon, so that it is fetched ready
// to be owned (the compression pipeline's queue slots, which the other
// thread last wrote). On x86 processors without PREFETCHW the instruction is
// a no-op.
inline void prefetch_for_write(const void* p) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(ZORVIX_CPU_X86)
  __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#elif (defined(__GNUC__) || defined(__clang__)) && defined(ZORVIX_CPU_AARCH64)
  __asm__ volatile("prfm pstl1keep, [%0]" : : "r"(p));
#elif defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, 1);
#else
  (void)p;
#endif
}

}  // namespace zorvix
