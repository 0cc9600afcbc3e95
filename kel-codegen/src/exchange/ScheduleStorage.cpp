// Recycling a phase's schedules: a dropped schedule is cleared into the
// spare, and the next materialisation starts from it.
#include "exchange/ScheduleStorage.h"

#include <utility>


namespace kel_codegen::exchange {

ScheduleStorage::ScheduleStorage(std::uint16_t tile_count, std::span<const PendingTransfer> pending)
    : capacity_(ScheduleCapacity::of(tile_count, pending)) {}

MaterializedSchedule ScheduleStorage::take(ProofMode proof) {
  if (!spare_) return MaterializedSchedule::create(capacity_, proof);
  MaterializedSchedule schedule = std::move(*spare_);
  spare_.reset();
  schedule.reset(capacity_, proof);
  return schedule;
}

void ScheduleStorage::give_back(MaterializedSchedule&& schedule) {
  if (!spare_) {
    schedule.clear();
    spare_ = std::move(schedule);
    return;
  }
  // The spare takes each part whose storage it lacks; the rest goes with
  // `schedule`.
  MaterializedSchedule& spare = *spare_;
  if (spare.builder.tiles().size() < schedule.builder.tiles().size()) std::swap(spare.builder, schedule.builder);
  if (spare.tile_ready.capacity() < schedule.tile_ready.capacity()) std::swap(spare.tile_ready, schedule.tile_ready);
  if (spare.memory.size() < schedule.memory.size()) std::swap(spare.memory, schedule.memory);
  if (spare.activities.size() < schedule.activities.size()) std::swap(spare.activities, schedule.activities);
  if (spare.order.capacity() < schedule.order.capacity()) std::swap(spare.order, schedule.order);
  if (spare.placements.capacity() < schedule.placements.capacity()) std::swap(spare.placements, schedule.placements);
  if (spare.receivers_.capacity() < schedule.receivers_.capacity()) {
    std::swap(spare.receivers_, schedule.receivers_);
    std::swap(spare.plan_, schedule.plan_);
    std::swap(spare.prepared_, schedule.prepared_);
    std::swap(spare.timing_, schedule.timing_);
    std::swap(spare.placement_, schedule.placement_);
  }
  // Cleared now rather than when taken: the tiles' chunks and encodings go
  // back at once, for whatever runs before the next materialisation.
  spare.clear();
}

void ScheduleStorage::release_placement_state(MaterializedSchedule& schedule) {
  give_back(schedule.take_placement_state());
}

}  // namespace kel_codegen::exchange
