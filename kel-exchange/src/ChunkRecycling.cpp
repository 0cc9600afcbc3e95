// Raising and restoring the per-thread chunk lists of the sequence types a
// phase's builder fills.
#include "kel_exchange/ChunkRecycling.h"

#include <array>
#include <cstdint>

#include "kel_exchange/Chunked.h"
#include "kel_exchange/ReceiveEvent.h"
#include "kel_exchange/ScheduledSenderRow.h"
#include "kel_exchange/encoding/EncodedSchedule.h"

namespace kel_exchange {

namespace {

// The element types of the sequences a phase's builder fills, each with its
// own per-thread list.
template <class... T>
struct SequenceTypes {
  static constexpr std::size_t kCount = sizeof...(T);

  static std::array<std::size_t, kCount> keep_freed_chunks(std::size_t limit) {
    return {Chunked<T>::keep_freed_chunks(limit)...};
  }
  static void restore(const std::array<std::size_t, kCount>& limits) {
    std::size_t i = 0;
    (static_cast<void>(Chunked<T>::keep_freed_chunks(limits[i++])), ...);
  }
};

using PhaseSequences = SequenceTypes<ScheduledSenderRow, ReceiveEvent, Checkpoint, std::uint32_t>;

}  // namespace

ChunkRecycling::ChunkRecycling(std::size_t chunks) : previous_(PhaseSequences::keep_freed_chunks(chunks)) {
  static_assert(PhaseSequences::kCount == kSequenceTypes);
}

ChunkRecycling::~ChunkRecycling() { PhaseSequences::restore(previous_); }

}  // namespace kel_exchange
