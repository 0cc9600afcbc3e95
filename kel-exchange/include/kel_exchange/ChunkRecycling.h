// While one lives, the calling thread keeps up to a phase's worth of the
// chunks that the tile schedules' and encodings' sequences free, for the next
// chunk of the same type: a phase's materialisations clear and refill every
// tile's lists, and with only the usual handful kept, each refill would go
// back to the general allocator. Its end hands back what is kept beyond the
// usual handful. Invariant: scopes on one thread end in the reverse order of
// their start.
#pragma once

#include <array>
#include <cstddef>

namespace kel_exchange {

class ChunkRecycling {
 public:
  /// Keeps up to `chunks` freed chunks of each type.
  explicit ChunkRecycling(std::size_t chunks);
  ~ChunkRecycling();
  ChunkRecycling(const ChunkRecycling&) = delete;
  ChunkRecycling& operator=(const ChunkRecycling&) = delete;

 private:
  /// Sender rows, receive events, checkpoints and words.
  static constexpr std::size_t kSequenceTypes = 4;
  // The limits in force before, restored at the end, in that order.
  std::array<std::size_t, kSequenceTypes> previous_;
};

}  // namespace kel_exchange
