// Placing a complete order transfer by transfer, from the phase's schedule
// storage, and the final proof that every tile program encodes.
#include "exchange/PlaceScheduleOrder.h"

#include <algorithm>
#include <vector>

#include "exchange/ScheduleStorage.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

namespace ex = kel_exchange;

namespace {

// Places `order` into `schedule`, an empty schedule of the phase. After each
// placement `keep_going` sees the schedule and the placed transfer and may
// stop the run, which then leaves the schedule as far as it got.
template <class KeepGoing>
std::expected<void, ExchangeLoweringError> place_order(const PhaseContext& context, std::span<const std::size_t> order,
                                                       MaterializedSchedule& schedule, KeepGoing keep_going) {
  const SchedulingProblem& problem = context.problem();
  const std::span<const PendingTransfer> pending = problem.pending();
  if (order.size() != pending.size()) return std::unexpected(ExchangeLoweringError::overflow());
  std::vector<TileFrontier> frontier(problem.tile_count());
  std::vector<std::optional<std::uint32_t>> finished(pending.size());
  for (const std::size_t x : order) {
    const auto not_topological = [] {
      return std::unexpected(ExchangeLoweringError::invariant("exchange order is not a topological permutation"));
    };
    if (x >= pending.size() || finished[x]) return not_topological();
    std::uint32_t ready = 0;
    for (const std::size_t p : problem.predecessors(x)) {
      if (!finished[p]) return not_topological();
      ready = std::max(ready, *finished[p]);
    }
    finished[x] = TRY(schedule.append(context, x, ready, frontier));
    if (!keep_going(schedule, pending[x])) return {};
  }
  schedule.horizon = schedule.builder.event_cycles();
  return {};
}

// `place_order` into a schedule from the phase's storage, which takes it
// back when a placement fails.
template <class KeepGoing>
std::expected<MaterializedSchedule, ExchangeLoweringError> place_from_storage(const PhaseContext& context,
                                                                            std::span<const std::size_t> order,
                                                                            ProofMode proof, KeepGoing keep_going) {
  ScheduleStorage& storage = context.schedule_storage();
  MaterializedSchedule schedule = storage.take(proof);
  if (auto placed = place_order(context, order, schedule, keep_going); !placed) {
    storage.give_back(std::move(schedule));
    return std::unexpected(std::move(placed.error()));
  }
  return schedule;
}

// The horizon placed so far: a placement raises only its own tiles'
// horizons, so it is the largest of those seen so far.
struct PlacedHorizon {
  std::uint32_t reached = 0;

  std::uint32_t raise(const MaterializedSchedule& schedule, const PendingTransfer& placed) {
    const std::vector<ex::TileProgramSchedule>& tiles = schedule.builder.tiles();
    for (const std::uint16_t tile : placed.tiles()) reached = std::max(reached, tiles[tile].event_horizon());
    return reached;
  }
};

}  // namespace

std::expected<MaterializedSchedule, ExchangeLoweringError> place_schedule_order(const PhaseContext& context,
                                                                              std::span<const std::size_t> order,
                                                                              ProofMode proof) {
  return place_from_storage(context, order, proof,
                            [](const MaterializedSchedule&, const PendingTransfer&) { return true; });
}

std::optional<MaterializedSchedule> place_schedule_order_below(const PhaseContext& context,
                                                               std::span<const std::size_t> order,
                                                               std::uint32_t bound) {
  PlacedHorizon horizon;
  const auto below_bound = [&](const MaterializedSchedule& schedule, const PendingTransfer& placed) {
    return horizon.raise(schedule, placed) < bound;
  };
  auto placed = place_from_storage(context, order, ProofMode::Deferred, below_bound);
  if (!placed) return std::nullopt;
  if (horizon.reached >= bound) {
    context.schedule_storage().give_back(std::move(*placed));
    return std::nullopt;
  }
  return std::move(*placed);
}

std::expected<MaterializedSchedule, ExchangeLoweringError> place_schedule_order_for_log(
    const PhaseContext& context, std::span<const std::size_t> order, std::uint32_t bound) {
  PlacedHorizon horizon;
  const auto count_below_bound = [&](const MaterializedSchedule& schedule, const PendingTransfer& placed) {
    if (horizon.raise(schedule, placed) >= bound) context.count_placements(false);
    return true;
  };
  auto placed = place_from_storage(context, order, ProofMode::Deferred, count_below_bound);
  context.count_placements(true);
  return placed;
}

std::expected<void, ExchangeLoweringError> prove_schedule_programs(MaterializedSchedule& schedule) {
  schedule.programs = TRY(schedule.builder.take_programs());
  return {};
}

}  // namespace kel_codegen::exchange
