// The memory of tracked arrays: base/ declares what it needs of the system
// (allocate_zeroed, free_block), and the platform floor, the one door to the
// system, supplies it, so base/ includes nothing above it.
#include "base/tracked_array.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zorvix {

namespace {

#if defined(__linux__)
constexpr size_t kLargeBlock = size_t(4) << 20;
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPage = 4096;

// Only the block's own pages are kept: the whole huge pages inside it can be
// backed by huge pages, the tail by small ones, so nothing is resident that
// the tally does not count.
size_t whole_pages(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }
#endif

}  // namespace

void* allocate_zeroed(size_t bytes) {
#if defined(__linux__)
  if (bytes >= kLargeBlock) {
    // Map a huge page more than needed and trim, so the block starts on a
    // huge-page boundary.
    size_t size = whole_pages(bytes);
    void* p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start) munmap(p, aligned - start);
    size_t tail = (start + size + kHugePage) - (aligned + size);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }
#endif
  return std::calloc(bytes, 1);
}

void free_block(void* block, size_t bytes) {
#if defined(__linux__)
  if (bytes >= kLargeBlock) {
    munmap(block, whole_pages(bytes));
    return;
  }
#endif
  (void)bytes;
  std::free(block);
}

}  // namespace zorvix
