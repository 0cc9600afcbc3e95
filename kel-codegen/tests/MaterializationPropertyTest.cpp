// Properties of materialisation over generated phases: greedy and random
// topological orders place every transfer, programs finish and decode to
// their horizons, no tile overlaps its own sends or receives, and the same
// input gives the same programs, whether or not routes come from a cache.
#include <gtest/gtest.h>

#include <random>

#include "PhaseGenerator.h"
#include "exchange/MaterializedSchedule.h"
#include "exchange/PlaceScheduleOrder.h"
#include "exchange/ScheduleStorage.h"
#include "exchange/TransferScheduler.h"
#include "kel_codegen/exchange/ReceiveConfiguration.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_exchange/diagnostic/PlanProgramDiagnostic.h"

namespace {

using namespace kel_codegen::exchange;
namespace ex = kel_exchange;

using test_support::random_topological_order;

/// Checks a complete schedule and returns its programs.
ex::PhasePrograms check_schedule(const MaterializedSchedule& schedule, std::size_t transfers) {
  EXPECT_EQ(schedule.order.size(), transfers);
  for (const auto& placement : schedule.placements) EXPECT_TRUE(placement.has_value());
  EXPECT_EQ(schedule.horizon, schedule.builder.event_cycles());
  for (const auto& tile : schedule.activities) {
    for (const ExchangeActivity& a : tile) {
      EXPECT_LE(a.start, a.end);
      EXPECT_LE(a.end, schedule.horizon);
      EXPECT_LE(a.memory_end, schedule.horizon);
      EXPECT_GE(schedule.placements[a.transfer]->finish, a.kind == ExchangeActivityKind::Send ? a.end : 0);
    }
    for (std::size_t i = 0; i < tile.size(); ++i)
      for (std::size_t j = i + 1; j < tile.size(); ++j) {
        const ExchangeActivity& a = tile[i];
        const ExchangeActivity& b = tile[j];
        if (a.kind != b.kind || a.kind == ExchangeActivityKind::PartnerBusy) continue;
        EXPECT_TRUE(a.end <= b.start || b.end <= a.start)
            << "transfers " << a.transfer << " and " << b.transfer << " overlap on one tile";
      }
  }
  // Finished on a copy: finishing caches encodings in the builder it runs on.
  ex::PhaseProgramBuilder builder = schedule.builder;
  auto programs = builder.finish();
  EXPECT_TRUE(programs.has_value()) << programs.error().message();
  if (!programs) return {};
  for (std::size_t t = 0; t < programs->programs.size(); ++t) {
    if (!programs->programs[t]) continue;
    const auto decoded = ex::diagnostic::diagnose_plan_program(std::span<const std::uint32_t>(*programs->programs[t]));
    EXPECT_TRUE(decoded.has_value());
    if (decoded) {
      EXPECT_EQ(decoded->end_cycle, programs->tile_event_cycles[t]);
    }
  }
  return std::move(*programs);
}

TEST(MaterializationProperty, GeneratedPhasesMaterializeAndValidate) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 24, 60);
    // Without kept routes every run builds its own; the cached context's
    // second and later runs read back what its first one built.
    const auto context = PhaseContext::create(phase.pending, phase.tile_count, RouteCaching::Rebuilt).value();
    const auto cached_context = PhaseContext::create(phase.pending, phase.tile_count).value();

    auto greedy = materialize_greedy_schedule_impl(context, ProofMode::AtEveryPlacement);
    ASSERT_TRUE(greedy.has_value()) << greedy.error().message();
    const auto programs = check_schedule(*greedy, phase.pending.size());

    // The same input twice gives the same programs, also when the second run
    // builds its routes into a cache that the ordered runs below read back.
    auto again = materialize_greedy_schedule_impl(cached_context, ProofMode::AtEveryPlacement);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->order, greedy->order);
    EXPECT_EQ(again->builder.finish()->programs, programs.programs);

    // Without incremental validation only a paired carrier's alignment may
    // still fail at the end.
    auto deferred = materialize_greedy_schedule_impl(context, ProofMode::Deferred);
    ASSERT_TRUE(deferred.has_value()) << deferred.error().message();
    if (auto finished = deferred->builder.finish(); !finished) {
      EXPECT_EQ(finished.error().reason(), "SENDPICP instruction alignment");
    }

    const auto order = random_topological_order(context.problem(), rng);
    auto ordered = materialize_schedule_order(context, order, ProofMode::AtEveryPlacement);
    ASSERT_TRUE(ordered.has_value()) << ordered.error().message();
    EXPECT_EQ(ordered->order, order);
    const auto ordered_programs = check_schedule(*ordered, phase.pending.size());
    auto cached = materialize_schedule_order(cached_context, order, ProofMode::AtEveryPlacement);
    ASSERT_TRUE(cached.has_value()) << cached.error().message();
    EXPECT_EQ(cached->builder.finish()->programs, ordered_programs.programs);
  }
}

TEST(MaterializationProperty, SchedulesOnReusedStorageEqualSchedulesOnFreshStorage) {
  // One context's storage takes back every schedule, whole, released as the
  // optimiser's kept schedules are, or given up partway as losing candidates
  // are; each next schedule must equal one placed on fresh storage.
  std::mt19937 rng(4242);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 24, 60);
    const auto reused = PhaseContext::create(phase.pending, phase.tile_count).value();
    ScheduleStorage& storage = reused.schedule_storage();
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      const ProofMode proof = k % 2 == 0 ? ProofMode::Deferred : ProofMode::AtEveryPlacement;
      const auto order = random_topological_order(reused.problem(), rng);
      const auto fresh_context = PhaseContext::create(phase.pending, phase.tile_count).value();
      auto fresh = materialize_schedule_order(fresh_context, order, proof);
      auto again = materialize_schedule_order(reused, order, proof);
      ASSERT_EQ(again.has_value(), fresh.has_value());
      if (!fresh) {
        EXPECT_EQ(again.error().message(), fresh.error().message());
        continue;
      }
      EXPECT_EQ(again->order, fresh->order);
      EXPECT_EQ(again->placements, fresh->placements);
      EXPECT_EQ(again->activities, fresh->activities);
      EXPECT_EQ(again->horizon, fresh->horizon);
      ASSERT_TRUE(again->programs.has_value() && fresh->programs.has_value());
      EXPECT_EQ(again->programs->programs, fresh->programs->programs);
      EXPECT_EQ(again->builder.remaining_budget(), fresh->builder.remaining_budget());
      if (k == 1) storage.release_placement_state(*again);
      if (k != 3) storage.give_back(std::move(*again));
      if (k == 2 && !phase.pending.empty()) {
        // A candidate given up after its first placement.
        static_cast<void>(place_schedule_order_below(reused, random_topological_order(reused.problem(), rng), 1));
      }
    }
  }
}

}  // namespace
