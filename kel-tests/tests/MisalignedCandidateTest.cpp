// A candidate order whose programs fail only the instruction alignment, on
// a generated paired phase whose greedy start needs the alignment retry:
// the optimiser drops it, the search places it again with every placement
// proved, exactly as materialising it with the alignment retry does.
#include <gtest/gtest.h>

#include <random>

#include "PhaseGenerator.h"
#include "exchange/PlaceScheduleOrder.h"
#include "exchange/ScheduleOptimizer.h"
#include "exchange/TransferScheduler.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_tests/gen/SnapshotGenerator.h"
#include "kel_tests/gen/WorkloadFamily.h"

namespace {

namespace ex = kel_codegen::exchange;

using ex::test_support::random_topological_order;

TEST(MisalignedCandidate, IsPlacedAgainWithProofsOnlyWhenAsked) {
  kel_tests::gen::GeneratorOptions options;
  options.family = kel_tests::gen::WorkloadFamily::Paired;
  options.tiles = 64;
  options.phases = 1;
  options.transfers = 100;
  options.seed = 3;
  const auto snapshot = kel_tests::gen::generate_checked_snapshot(options);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().render();
  const auto pending = ex::pending_from_problem(snapshot->phases.front(), snapshot->tile_count);
  ASSERT_TRUE(pending.has_value());
  const auto context = ex::PhaseContext::create(*pending, snapshot->tile_count).value();

  // The greedy start's order, whose programs need the retry, then random
  // orders.
  const auto greedy = ex::materialize_greedy_schedule_impl(context, ex::ProofMode::Deferred);
  ASSERT_TRUE(greedy.has_value());
  std::mt19937 rng(53);
  std::size_t misaligned = 0;
  for (int attempt = 0; attempt < 40 && misaligned < 4; ++attempt) {
    const auto order = attempt == 0 ? greedy->order : random_topological_order(context.problem(), rng);
    const auto deferred = ex::materialize_schedule_order(context, order, ex::ProofMode::Deferred);
    if (deferred || !ex::is_alignment_failure(deferred.error())) continue;
    ++misaligned;
    SCOPED_TRACE(attempt);
    EXPECT_FALSE(ex::improving_candidate(context, order, UINT32_MAX).has_value());
    const auto retried = ex::materialize_schedule_order(context, order, ex::ProofMode::AtEveryPlacement);
    const auto kept = ex::improving_candidate(context, order, UINT32_MAX, ex::MisalignedCandidate::PlacedWithProofs);
    ASSERT_EQ(kept.has_value(), retried.has_value());
    if (!kept) continue;
    EXPECT_EQ(kept->horizon, retried->horizon);
    EXPECT_EQ(kept->order, retried->order);
    EXPECT_TRUE(kept->programs.has_value());
    // A bound that the proved schedule does not beat keeps nothing.
    EXPECT_FALSE(ex::improving_candidate(context, order, retried->horizon, ex::MisalignedCandidate::PlacedWithProofs));
  }
  EXPECT_GT(misaligned, 0u);
}

}  // namespace
