// Raising and restoring the per-thread chunk lists of the sequence types a
// phase's builder fills.
#include "kel_exchange/ChunkRecycling.h"

#include <cstdint>

#include "kel_exchange/Chunked.h"
#include "kel_exchange/ReceiveEvent.h"
#include "kel_exchange/ScheduledSenderRow.h"
#include "kel_exchange/encoding/EncodedSchedule.h"

namespace kel_exchange {

ChunkRecycling::ChunkRecycling(std::size_t chunks)
    : rows_(Chunked<ScheduledSenderRow>::keep_freed_chunks(chunks)),
      events_(Chunked<ReceiveEvent>::keep_freed_chunks(chunks)),
      checkpoints_(Chunked<Checkpoint>::keep_freed_chunks(chunks)),
      words_(Chunked<std::uint32_t>::keep_freed_chunks(chunks)) {}

ChunkRecycling::~ChunkRecycling() {
  static_cast<void>(Chunked<ScheduledSenderRow>::keep_freed_chunks(rows_));
  static_cast<void>(Chunked<ReceiveEvent>::keep_freed_chunks(events_));
  static_cast<void>(Chunked<Checkpoint>::keep_freed_chunks(checkpoints_));
  static_cast<void>(Chunked<std::uint32_t>::keep_freed_chunks(words_));
}

}  // namespace kel_exchange
