// Recycling a phase's schedules: a dropped schedule is cleared into the
// spare, and the next materialisation starts from it.
#include "exchange/ScheduleStorage.h"

#include <utility>

#include "kel_runtime/Invariant.h"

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
  adopt(schedule);
  // What the spare did not need goes with `schedule` now.
}

void ScheduleStorage::release_placement_state(MaterializedSchedule& schedule) {
  kel_runtime::expect(schedule.programs.has_value(),
                      "a schedule lets go of its placement state only once its programs are proved");
  // Only the placement state moves: order, placements, activities, horizon
  // and programs stay with the kept schedule.
  MaterializedSchedule placement(kel_exchange::PhaseProgramBuilder::create(0), schedule.proof_);
  std::swap(placement.builder, schedule.builder);
  std::swap(placement.tile_ready, schedule.tile_ready);
  std::swap(placement.memory, schedule.memory);
  std::swap(placement.receivers_, schedule.receivers_);
  std::swap(placement.plan_, schedule.plan_);
  std::swap(placement.prepared_, schedule.prepared_);
  std::swap(placement.timing_, schedule.timing_);
  std::swap(placement.placement_, schedule.placement_);
  adopt(placement);
}

void ScheduleStorage::adopt(MaterializedSchedule& from) {
  if (!spare_) spare_ = MaterializedSchedule(kel_exchange::PhaseProgramBuilder::create(0), from.proof_);
  MaterializedSchedule& spare = *spare_;
  if (spare.builder.tiles().size() < from.builder.tiles().size()) std::swap(spare.builder, from.builder);
  if (spare.tile_ready.capacity() < from.tile_ready.capacity()) std::swap(spare.tile_ready, from.tile_ready);
  if (spare.memory.size() < from.memory.size()) std::swap(spare.memory, from.memory);
  if (spare.activities.size() < from.activities.size()) std::swap(spare.activities, from.activities);
  if (spare.order.capacity() < from.order.capacity()) std::swap(spare.order, from.order);
  if (spare.placements.capacity() < from.placements.capacity()) std::swap(spare.placements, from.placements);
  if (spare.receivers_.capacity() < from.receivers_.capacity()) {
    std::swap(spare.receivers_, from.receivers_);
    std::swap(spare.plan_, from.plan_);
    std::swap(spare.prepared_, from.prepared_);
    std::swap(spare.timing_, from.timing_);
    std::swap(spare.placement_, from.placement_);
  }
  // Cleared now rather than when taken: the tiles' chunks and encodings go
  // back at once, for whatever runs before the next materialisation.
  spare.builder.clear(static_cast<std::uint16_t>(spare.builder.tiles().size()), 0);
  for (hazards::TileMemorySchedule& tile : spare.memory) {
    tile.reads.clear();
    tile.writes.clear();
  }
  for (std::vector<ExchangeActivity>& list : spare.activities) list.clear();
  spare.order.clear();
  spare.placements.clear();
  spare.programs.reset();
}

}  // namespace kel_codegen::exchange
