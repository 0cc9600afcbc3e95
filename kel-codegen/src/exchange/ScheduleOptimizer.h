// The schedule optimiser: a greedy start schedule (retried with incremental
// alignment validation when its programs cannot be aligned), then the
// matching-wave order and critical-neighbourhood repairs, each kept only when
// it strictly shortens the horizon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "exchange/MaterializedSchedule.h"
#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_codegen/exchange/PendingTransfer.h"
#include "kel_codegen/exchange/PhaseContext.h"
#include "kel_exchange/Topology.h"

namespace kel_codegen::exchange {

/// Which heuristic produced an optimised schedule.
enum class ScheduleStrategy : std::uint8_t {
  FullDuplex,            // the greedy schedule was kept
  MatchingWaves,         // the matching-wave order won
  CriticalNeighborhood,  // a critical-neighbourhood repair won
  Reused,                // the recipe cache replayed a remembered schedule
};

/// The strategy's label: "full-duplex", "matching-waves",
/// "critical-neighborhood" or "reused".
std::string_view strategy_label(ScheduleStrategy strategy);

struct OptimizedSchedule {
  MaterializedSchedule schedule;
  ScheduleStrategy strategy = ScheduleStrategy::FullDuplex;
  std::size_t neighborhood_improvements = 0;
  std::uint32_t initial_horizon = 0;
  std::uint32_t endpoint_lower_bound = 0;
  /// The schedule's finished programs when a caller already needed them, so
  /// that assembling the run does not finish (and check) every tile again.
  std::optional<kel_exchange::PhasePrograms> programs;
};

struct ScheduledPending {
  std::vector<PendingTransfer> pending;
  std::vector<std::uint64_t> receive_counts;
  std::vector<std::uint32_t> receive_bases;
  OptimizedSchedule optimized;
};

/// Whether `error` is the instruction-alignment failure that only proving
/// encodability at every placement can steer around.
bool is_alignment_failure(const ExchangeLoweringError& error);

/// `materialize(ProofMode::Deferred)`, a materialisation whose programs are
/// proved once at the end, and, only when they fail to align, once more with
/// `materialize(ProofMode::AtEveryPlacement)`: the costly proofs run only
/// after a whole-program encoding has shown that they are needed.
template <class Materialize>
std::expected<MaterializedSchedule, ExchangeLoweringError> materialize_with_alignment_retry(Materialize materialize) {
  std::expected<MaterializedSchedule, ExchangeLoweringError> first = materialize(ProofMode::Deferred);
  if (first || !is_alignment_failure(first.error())) return first;
  return materialize(ProofMode::AtEveryPlacement);
}

/// What a candidate whose programs fail only the instruction alignment gets.
enum class MisalignedCandidate { Dropped, PlacedWithProofs };

/// The candidate placed in `order` if it beats `best_horizon` and its
/// programs encode, proved; nothing otherwise. A candidate that beats it but
/// fails the instruction alignment is dropped, or placed again with every
/// placement proved (as the greedy start is retried).
std::optional<MaterializedSchedule> improving_candidate(const PhaseContext& context, std::span<const std::size_t> order,
                                                        std::uint32_t best_horizon,
                                                        MisalignedCandidate misaligned = MisalignedCandidate::Dropped);

/// Makes `candidate` the best schedule of `result`, keeping the storage of
/// the one it replaces.
void replace_best(const PhaseContext& context, OptimizedSchedule& result, MaterializedSchedule&& candidate);

/// The schedule of one given order, with the optimiser's alignment retry,
/// in place of the optimiser's own: its horizon is also the initial one.
[[nodiscard]] std::expected<OptimizedSchedule, ExchangeLoweringError> schedule_given_order(
    const PhaseContext& context, std::span<const std::size_t> order);

/// The largest send or receive work of any tile, clamped to u32.
std::uint32_t endpoint_work_lower_bound(std::span<const PendingTransfer> pending, std::uint16_t tile_count);

/// The greedy start schedule, retried with proofs at every placement when
/// its programs fail to align; both runs share the context's route cache.
[[nodiscard]] std::expected<MaterializedSchedule, ExchangeLoweringError> materialize_greedy_schedule(
    const PhaseContext& context);

/// The greedy schedule of `context`'s phase, improved by the matching waves
/// and the repairs; every candidate shares the context's route cache.
[[nodiscard]] std::expected<OptimizedSchedule, ExchangeLoweringError> optimize_pending_schedule(
    const PhaseContext& context);

[[nodiscard]] std::expected<ScheduledPending, ExchangeLoweringError> optimize_owned_pending(
    const kel_exchange::Topology& topology, std::vector<PendingTransfer> pending, std::uint16_t tile_count);

}  // namespace kel_codegen::exchange
