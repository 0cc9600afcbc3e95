// Greedy start with alignment retry, then the two improvement heuristics.
#include "exchange/ScheduleOptimizer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <utility>

#include "exchange/PlaceScheduleOrder.h"
#include "exchange/ScheduleStorage.h"
#include "exchange/TransferScheduler.h"
#include "exchange/order/CriticalNeighborhood.h"
#include "exchange/order/MatchingWaves.h"
#include "kel_codegen/exchange/LoweringProgress.h"
#include "kel_codegen/exchange/LoweringStages.h"
#include "kel_codegen/exchange/ReceiveConfiguration.h"
#include "kel_exchange/RouteEvents.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Log.h"
#include "kel_runtime/Saturating.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

namespace {

constexpr const char* kTarget = "kel_codegen::exchange";
constexpr const char* kDiagnosticTarget = "kel_exchange::diagnostic";

using kel_runtime::saturating_add;

// Proves `schedule`'s programs and, once they are kept, lets go of its
// placement state: the optimiser holds a proved schedule only as its best so
// far, beside the candidates it places.
std::expected<void, ExchangeLoweringError> keep_proved(const PhaseContext& context, MaterializedSchedule& schedule) {
  TRY(prove_schedule_programs(schedule));
  context.schedule_storage().release_placement_state(schedule);
  return {};
}

// Whether a candidate's placements and proofs are logged: then every
// candidate is materialised in full, so that the log shows all of it.
bool candidate_events_enabled() {
  return kel_exchange::route_events_enabled() ||
         (kel_runtime::detail::level_may_pass(kel_runtime::Level::Debug) &&
          kel_runtime::event_enabled(kel_runtime::Level::Debug, kDiagnosticTarget));
}

// The greedy schedule with its programs proved at the end, by a scheduler
// made here for a retry to reuse.
std::expected<MaterializedSchedule, ExchangeLoweringError> first_greedy_run(
    const PhaseContext& context, std::optional<TransferScheduler>& scheduler) {
  const LoweringStageTimer timer(LoweringStage::Greedy);
  scheduler.emplace(context);
  MaterializedSchedule schedule = TRY(materialize_greedy_schedule_impl(*scheduler, context, ProofMode::Deferred));
  auto proved = keep_proved(context, schedule);
  if (proved) return schedule;
  context.schedule_storage().give_back(std::move(schedule));
  return std::unexpected(std::move(proved.error()));
}

// The greedy schedule again, proved at every placement, between its two log
// events.
std::expected<MaterializedSchedule, ExchangeLoweringError> greedy_retry(const PhaseContext& context,
                                                                        TransferScheduler& scheduler) {
  const std::size_t n = context.problem().transfer_count();
  KEL_INFO(kTarget, "retrying exchange schedule with incremental instruction-alignment validation",
           kel_runtime::field("transfers", n));
  const LoweringStageTimer timer(LoweringStage::AlignmentRetry);
  const auto started = std::chrono::steady_clock::now();
  auto retried = materialize_greedy_schedule_impl(scheduler, context, ProofMode::AtEveryPlacement);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  KEL_INFO(kTarget, "finished incremental instruction-alignment validation", kel_runtime::field("transfers", n),
           kel_runtime::field("elapsed_ms", static_cast<std::uint64_t>(elapsed)),
           kel_runtime::field("success", retried.has_value()));
  // Only the final programs need the tiles' schedules: keeping the programs
  // instead frees them before the optimiser places its candidates. A failure
  // here is left for the end, where it surfaces only if this schedule wins, as
  // it would have without this step.
  if (retried) static_cast<void>(keep_proved(context, *retried));
  return retried;
}

// The order placed again with every placement proved, kept when it still
// beats `best_horizon`: what a misaligned candidate gets, as the greedy
// start's retry does.
std::optional<MaterializedSchedule> proved_at_every_placement_below(const PhaseContext& context,
                                                                    std::span<const std::size_t> order,
                                                                    std::uint32_t best_horizon) {
  auto retried = place_schedule_order(context, order, ProofMode::AtEveryPlacement);
  if (!retried) return std::nullopt;
  if (retried->horizon < best_horizon && keep_proved(context, *retried)) return std::move(*retried);
  context.schedule_storage().give_back(std::move(*retried));
  return std::nullopt;
}

}  // namespace

std::string_view strategy_label(ScheduleStrategy strategy) {
  switch (strategy) {
    case ScheduleStrategy::FullDuplex:
      return "full-duplex";
    case ScheduleStrategy::MatchingWaves:
      return "matching-waves";
    case ScheduleStrategy::CriticalNeighborhood:
      return "critical-neighborhood";
    case ScheduleStrategy::Reused:
      return "reused";
  }
  return {};
}

// A loser's programs are never proved and its placement stops once it cannot
// win, unless its events are logged: then it is placed and proved whole, as
// the log of a full materialisation shows it.
std::optional<MaterializedSchedule> improving_candidate(const PhaseContext& context, std::span<const std::size_t> order,
                                                        std::uint32_t best_horizon, MisalignedCandidate misaligned) {
  std::optional<MaterializedSchedule> candidate;
  if (candidate_events_enabled()) [[unlikely]] {
    if (auto placed = place_schedule_order_for_log(context, order, best_horizon)) candidate = std::move(*placed);
  } else {
    candidate = place_schedule_order_below(context, order, best_horizon);
  }
  if (!candidate) return std::nullopt;
  const auto proved = keep_proved(context, *candidate);
  const bool shorter = candidate->horizon < best_horizon;
  if (proved && shorter) return candidate;
  context.schedule_storage().give_back(std::move(*candidate));
  const bool place_again =
      shorter && !proved && misaligned == MisalignedCandidate::PlacedWithProofs && is_alignment_failure(proved.error());
  if (!place_again) return std::nullopt;
  return proved_at_every_placement_below(context, order, best_horizon);
}

void replace_best(const PhaseContext& context, OptimizedSchedule& result, MaterializedSchedule&& candidate) {
  context.schedule_storage().give_back(std::exchange(result.schedule, std::move(candidate)));
}

bool is_alignment_failure(const ExchangeLoweringError& error) {
  const std::optional<kel_exchange::ExchangeError> failure = error.exchange_error();
  return failure && failure->is_schedule(kel_exchange::ScheduleReason::SendpicpInstructionAlignment);
}

std::uint32_t endpoint_work_lower_bound(std::span<const PendingTransfer> pending, std::uint16_t tile_count) {
  std::vector<std::uint64_t> send(tile_count), receive(tile_count);
  for (const PendingTransfer& transfer : pending) {
    const std::uint64_t cycles = transfer.payload_cycles().value_or(transfer.words);
    kel_runtime::expect(transfer.source < tile_count, "endpoint tile inside the phase");
    send[transfer.source] = saturating_add(send[transfer.source], cycles);
    if (transfer.partner) {
      kel_runtime::expect(*transfer.partner < tile_count, "endpoint tile inside the phase");
      send[*transfer.partner] = saturating_add(send[*transfer.partner], cycles);
    }
    for (const PendingDestination& d : transfer.destinations) {
      kel_runtime::expect(d.tile < tile_count, "endpoint tile inside the phase");
      receive[d.tile] = saturating_add(receive[d.tile], cycles);
    }
  }
  std::uint64_t bound = 0;
  for (std::size_t t = 0; t < tile_count; ++t) bound = std::max({bound, send[t], receive[t]});
  return kel_runtime::saturated_u32(bound);
}

std::expected<MaterializedSchedule, ExchangeLoweringError> materialize_greedy_schedule(const PhaseContext& context) {
  // The retry ranks and groups the transfers as the first run did.
  std::optional<TransferScheduler> scheduler;
  return materialize_with_alignment_retry([&](ProofMode proof) {
    if (proof == ProofMode::Deferred) return first_greedy_run(context, scheduler);
    return greedy_retry(context, *scheduler);
  });
}

std::expected<OptimizedSchedule, ExchangeLoweringError> optimize_pending_schedule(const PhaseContext& context) {
  OptimizedSchedule result{TRY(materialize_greedy_schedule(context)), ScheduleStrategy::FullDuplex, 0, 0, 0,
                           std::nullopt};
  result.initial_horizon = result.schedule.horizon;
  result.endpoint_lower_bound = endpoint_work_lower_bound(context.pending(), context.tile_count());

  if (const LoweringStageTimer timer(LoweringStage::MatchingWaves);
      const auto waves = order::point_to_point_matching_wave_order(context, result.schedule)) {
    if (auto candidate = improving_candidate(context, *waves, result.schedule.horizon)) {
      replace_best(context, result, std::move(*candidate));
      result.strategy = ScheduleStrategy::MatchingWaves;
    }
  }

  // Every accepted pass strictly lowers the horizon, so the loop ends.
  const LoweringStageTimer repair_timer(LoweringStage::Repair);
  const auto repair_pass = [&](order::RepairMode mode) {
    return order::critical_neighborhood_order(context, result.schedule, mode);
  };
  for (;;) {
    auto repaired = repair_pass(order::RepairMode::Broader);
    if (!repaired) repaired = repair_pass(order::RepairMode::Local);
    kel_runtime::expect(repaired.has_value(), "local repair has no work limit");
    if (std::ranges::equal(*repaired, result.schedule.order)) break;
    auto candidate = improving_candidate(context, *repaired, result.schedule.horizon);
    LoweringProgress::pass_done();
    if (!candidate) break;
    replace_best(context, result, std::move(*candidate));
    result.strategy = ScheduleStrategy::CriticalNeighborhood;
    ++result.neighborhood_improvements;
  }
  result.programs = std::exchange(result.schedule.programs, std::nullopt);
  return result;
}

std::expected<OptimizedSchedule, ExchangeLoweringError> schedule_given_order(const PhaseContext& context,
                                                                           std::span<const std::size_t> order) {
  MaterializedSchedule schedule = TRY(materialize_with_alignment_retry(
      [&](ProofMode proof) { return materialize_schedule_order(context, order, proof); }));
  const std::uint32_t horizon = schedule.horizon;
  std::optional<kel_exchange::PhasePrograms> programs = std::exchange(schedule.programs, std::nullopt);
  return OptimizedSchedule{std::move(schedule),
                           ScheduleStrategy::FullDuplex,
                           0,
                           horizon,
                           endpoint_work_lower_bound(context.pending(), context.tile_count()),
                           std::move(programs)};
}

std::expected<ScheduledPending, ExchangeLoweringError> optimize_owned_pending(const kel_exchange::Topology& topology,
                                                                             std::vector<PendingTransfer> pending,
                                                                             std::uint16_t tile_count) {
  PhaseContext context = TRY(PhaseContext::create(topology, pending, tile_count));
  OptimizedSchedule optimized = TRY(optimize_pending_schedule(context));
  ReceiveConfiguration receive = std::move(context).release_receive_configuration();
  return ScheduledPending{std::move(pending), std::move(receive.receive_counts), std::move(receive.receive_bases),
                          std::move(optimized)};
}

}  // namespace kel_codegen::exchange
