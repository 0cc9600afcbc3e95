// One phase under construction: the phase program builder plus the
// scheduler's bookkeeping (tile readiness, memory histories, activities,
// placement order and per-transfer placements). Built by successive appends,
// never un-appended, all proving as the schedule's proof mode says; a failed
// append leaves a schedule to discard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "exchange/RoutePlans.h"
#include "exchange/hazards/TileMemoryTable.h"
#include "kel_codegen/exchange/ExchangeActivity.h"
#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_codegen/exchange/PendingTransfer.h"
#include "kel_codegen/exchange/PhaseContext.h"
#include "kel_codegen/exchange/TransferPlacement.h"
#include "kel_exchange/PhaseProgramBuilder.h"

namespace kel_codegen::exchange {

/// The last transfers that used a tile, for critical predecessors.
struct TileFrontier {
  std::optional<std::size_t> last_send;     ///< as source or partner
  std::optional<std::size_t> last_receive;  ///< as destination
};

struct TileReady {
  std::uint32_t send_ready = 0;     ///< end of the last send or partner hold
  std::uint32_t receive_ready = 0;  ///< payload end of the last receive
};

/// Room a phase's schedules need: per tile the intervals its memory histories
/// and the activities it records, and the builder's validation budget.
/// Counted once per phase, it sizes every schedule of the phase.
struct ScheduleCapacity {
  std::vector<std::uint32_t> reads;
  std::vector<std::uint32_t> writes;
  std::vector<std::uint32_t> activities;
  std::size_t transfers = 0;
  std::uint64_t budget = 0;

  static ScheduleCapacity of(std::uint16_t tile_count, std::span<const PendingTransfer> pending);
};

class ScheduleStorage;

class MaterializedSchedule {
 public:
  /// An empty schedule whose builder gets a validation budget scaled to the
  /// phase's per-tile sends and receives; every append proves as `proof` says.
  static MaterializedSchedule create(std::uint16_t tile_count, std::span<const PendingTransfer> pending,
                                     ProofMode proof);
  /// As above, sized by a phase's counted capacity.
  static MaterializedSchedule create(const ScheduleCapacity& capacity, ProofMode proof);

  /// Places transfer `transfer` of `context`'s phase at the earliest offset
  /// not before `ready` at which the builder accepts it and its memory
  /// accesses are hazard-free. Returns its finish cycle. The transfer's route
  /// plan is taken from the context's route cache, or built (and kept there
  /// when the context keeps routes) on first use.
  [[nodiscard]] std::expected<std::uint32_t, ExchangeLoweringError> append(const PhaseContext& context,
                                                                           std::size_t transfer, std::uint32_t ready,
                                                                           std::span<TileFrontier> frontier);

  ProofMode proof() const { return proof_; }

  /// Lets go of what only placing further transfers needs (the builder's tile
  /// schedules, the memory histories, the tile readiness, the append scratch)
  /// once `programs` holds the proved programs; order, placements, activities,
  /// horizon and programs stay. The optimiser keeps its best schedule so while
  /// it places candidates beside it. No append may follow.
  void release_placement_state();
  /// As `release_placement_state`, handing what it lets go of over as a
  /// schedule of its own, whose storage a caller may reuse.
  MaterializedSchedule take_placement_state();

  // Two stages share these fields. While placing (from `create` until
  // `programs` is set) all are live and `append` writes them. Once `programs`
  // holds the proved programs the schedule is proved: nothing writes
  // `order`, `placements`, `activities` or `horizon` again, and after
  // `release_placement_state` the builder, `tile_ready` and `memory` are
  // empty, so a proved schedule is read only through those four and
  // `programs` (which its owner may move out).
  kel_exchange::PhaseProgramBuilder builder;
  std::vector<TileReady> tile_ready;
  hazards::TileMemoryTable memory;
  std::vector<std::vector<ExchangeActivity>> activities;
  std::vector<std::size_t> order;
  std::vector<std::optional<TransferPlacement>> placements;
  std::uint32_t horizon = 0;
  /// The finished programs when the materialisation already proved them all,
  /// so that whoever needs them next does not finish the builder again.
  std::optional<kel_exchange::PhasePrograms> programs;

 private:
  friend class ScheduleStorage;

  MaterializedSchedule(kel_exchange::PhaseProgramBuilder b, ProofMode proof) : builder(std::move(b)), proof_(proof) {}

  /// Sizes an empty schedule (fresh or cleared) for a phase of `capacity`,
  /// proving as `proof` says, keeping the storage its tables already have.
  void reset(const ScheduleCapacity& capacity, ProofMode proof);
  /// Empties every table, keeping its storage; the tiles' chunks and
  /// encodings go at once.
  void clear();

  std::optional<std::size_t> critical_predecessor(const PendingTransfer& transfer, std::uint32_t ready,
                                                  std::span<const TileFrontier> frontier) const;
  [[nodiscard]] std::expected<const kel_exchange::MulticastPlan*, ExchangeLoweringError> route_plan(
      const PhaseContext& context, std::size_t x);
  [[nodiscard]] std::expected<std::uint32_t, ExchangeLoweringError> earliest_safe_offset(
      const PendingTransfer& transfer, std::optional<std::uint16_t> partner, std::uint32_t item_count,
      std::uint32_t ready);
  void record_placement(std::size_t x, const PendingTransfer& transfer, std::optional<std::uint16_t> partner,
                        std::span<TileFrontier> frontier);

  ProofMode proof_ = ProofMode::Deferred;

  // Scratch storage reused by every append, so that placing a transfer does
  // not allocate; meaningful only inside one append.
  std::vector<std::uint16_t> receivers_;
  kel_exchange::MulticastPlan plan_;
  kel_exchange::PreparedTransfer prepared_;
  kel_exchange::TransferTiming timing_;
  kel_exchange::PlacementScratch placement_;
};

/// Whether transfer `x` of `context`'s phase takes the point-to-point route:
/// one ordinary destination that is its tile's only receive, at its base.
bool takes_point_to_point_route(const PhaseContext& context, std::size_t x);

/// Builds into `built` the route that every placement of transfer `x` takes,
/// its sender and receiver addresses patched; `receivers` are its
/// destination tiles in order.
[[nodiscard]] std::expected<void, ExchangeLoweringError> build_route_plan(const PhaseContext& context, std::size_t x,
                                                                          std::span<const std::uint16_t> receivers,
                                                                          kel_exchange::MulticastPlan& built);

/// The route of transfer `x`: the context's kept one, else built into the
/// context's slot for it (and kept), or into `unkept` when the context keeps
/// no routes. Inline: every placement takes its route through here.
[[nodiscard]] inline std::expected<const kel_exchange::MulticastPlan*, ExchangeLoweringError> kept_or_built_route_plan(
    const PhaseContext& context, std::size_t x, std::span<const std::uint16_t> receivers,
    kel_exchange::MulticastPlan& unkept) {
  RoutePlans* const routes = context.routes();
  if (const kel_exchange::MulticastPlan* plan = routes != nullptr ? routes->find(x) : nullptr) return plan;
  // Built where it is kept, so that nothing is copied; a failed build
  // leaves the slot unmarked and the next placement builds it again.
  kel_exchange::MulticastPlan& built = routes != nullptr ? routes->slot(x) : unkept;
  if (auto status = build_route_plan(context, x, receivers, built); !status) return std::unexpected(status.error());
  return routes != nullptr ? &routes->mark_built(x) : &built;
}

/// Writes the timing of `plan`, transfer `x`'s route from
/// `kept_or_built_route_plan`, over `out`: the context's kept copy when it
/// keeps one, else read from the rows (and kept when the context keeps
/// timings). Rows move to and from `spare_rows`. Inline: every placement
/// prepares its route through here.
[[nodiscard]] inline std::expected<void, ExchangeLoweringError> prepare_kept_route(
    const PhaseContext& context, std::size_t x, const kel_exchange::MulticastPlan& plan,
    kel_exchange::PreparedTransfer& out, std::vector<kel_exchange::ReceiveRowTiming>& spare_rows) {
  RoutePlans* const routes = context.routes();
  PreparedRoutes* const kept = routes != nullptr && routes->prepared().keeps() ? &routes->prepared() : nullptr;
  if (kept != nullptr && kept->copy_into(x, plan, out, spare_rows)) return {};
  if (auto status = plan.prepare_into(out, spare_rows); !status) return std::unexpected(status.error());
  if (kept != nullptr) kept->keep(x, out);
  return {};
}

/// The validation budget `create` gives a phase's builder.
std::uint64_t materialization_budget(std::uint16_t tile_count, std::span<const PendingTransfer> pending);

/// Appends every transfer of `context`'s phase in `order` (a topological
/// permutation of the transfers), each ready when its predecessors finish,
/// proving as `proof` says, then proves that every tile program encodes.
[[nodiscard]] std::expected<MaterializedSchedule, ExchangeLoweringError> materialize_schedule_order(
    const PhaseContext& context, std::span<const std::size_t> order, ProofMode proof);

}  // namespace kel_codegen::exchange
