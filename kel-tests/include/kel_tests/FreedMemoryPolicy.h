// How the benchmark's process keeps the memory it frees: with the heap's
// defaults, freeing trims the heap's top and unmaps large blocks, and the
// next lowering faults the same pages in again, in the kernel's time.
#pragma once

namespace kel_tests {

/// Keeps freed memory in the process until it exits: the heap's top is
/// never trimmed, and blocks up to the largest size the heap can serve come
/// from it instead of their own mappings. Call it before the first
/// allocation that matters; the libraries never set it themselves.
void keep_freed_memory();

}  // namespace kel_tests
