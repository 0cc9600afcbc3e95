// What dropped schedules of one phase leave for the next materialisation of
// it: the builder's tile table and lists, the memory histories, the activity
// lists, the order and placement tables and the append scratch, each with the
// room it grew to. A candidate thus starts from cleared storage, not new
// storage, and nothing goes back to the allocator between candidates.
// Invariant: the spare, when there is one, holds no transfer: it is cleared
// as it is kept, so keeping it costs only its room.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "exchange/MaterializedSchedule.h"
#include "kel_codegen/exchange/PendingTransfer.h"

namespace kel_codegen::exchange {

class ScheduleStorage {
 public:
  ScheduleStorage(std::uint16_t tile_count, std::span<const PendingTransfer> pending);

  /// An empty schedule of the phase proving as `proof` says, on the kept
  /// storage when there is some.
  MaterializedSchedule take(ProofMode proof);
  /// Keeps the storage of a schedule that is dropped.
  void give_back(MaterializedSchedule&& schedule);
  /// Lets a proved schedule that is kept go of what only further placements
  /// need (see `MaterializedSchedule::release_placement_state`), keeping
  /// that storage here.
  void release_placement_state(MaterializedSchedule& schedule);

  const ScheduleCapacity& capacity() const { return capacity_; }

 private:
  ScheduleCapacity capacity_;
  std::optional<MaterializedSchedule> spare_;
};

}  // namespace kel_codegen::exchange
