// The heap settings behind keep_freed_memory.
#include "kel_tests/FreedMemoryPolicy.h"

#include <malloc.h>

#include <climits>

namespace kel_tests {

namespace {

// The largest block the heap serves itself (half its largest arena on a
// 64-bit system); anything larger gets its own mapping whatever is set.
constexpr int kLargestHeapBlock = 32 * 1024 * 1024;

}  // namespace

void keep_freed_memory() {
  // A setting the allocator refuses leaves its default, which only costs
  // time, so the results are not checked.
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
}

}  // namespace kel_tests
