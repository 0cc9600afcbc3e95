// The careful snapshot reader's scratch allocator: a cap on the JSON reader's
// token and nesting memory, over the C heap.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kel_codegen::exchange::snapshot_reading {

// Scratch memory of the JSON reader (one token plus its nesting state). The
// reader cannot report a failed allocation, so both the cap and an exhausted
// heap leave it by std::bad_alloc, which the entry points catch.
class CappedAllocator {
 public:
  [[maybe_unused]] static const bool kNeedFree = true;

  CappedAllocator() = default;  // the reader's stack requires one; never used here
  explicit CappedAllocator(std::size_t cap) : cap_(cap) {}

  void* Malloc(std::size_t size) { return Realloc(nullptr, 0, size); }
  void* Realloc(void* original, std::size_t, std::size_t size) {
    if (size == 0) {
      std::free(original);
      return nullptr;
    }
    if (size > cap_) {
      exceeded_ = true;
      throw std::bad_alloc();
    }
    void* grown = std::realloc(original, size);
    if (grown == nullptr) throw std::bad_alloc();
    return grown;
  }
  static void Free(void* p) { std::free(p); }

  bool exceeded() const { return exceeded_; }

 private:
  std::size_t cap_ = static_cast<std::size_t>(-1);
  bool exceeded_ = false;
};

}  // namespace kel_codegen::exchange::snapshot_reading
