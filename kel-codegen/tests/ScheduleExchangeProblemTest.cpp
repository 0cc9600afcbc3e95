// Lowering whole phases: the optimiser's figures, the assembled phase, and
// properties over generated phases (they lower, validate and repeat exactly).
#include <gtest/gtest.h>

#include <random>

#include "PhaseGenerator.h"
#include "exchange/ScheduleOptimizer.h"
#include "exchange/TransferScheduler.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_codegen/exchange/ValidateExchangeSchedule.h"
#include "kel_runtime/testing/LogCapture.h"

namespace {

using namespace kel_codegen::exchange;

// Builds a Word32 transfer with one source address; the brace order is source, source addresses,
// destinations, words, width.
ExchangeScheduleTransfer word_transfer(std::uint16_t source, std::uint32_t address,
                                       std::vector<ExchangeScheduleDestination> to, std::uint32_t words) {
  return {source, {address}, std::move(to), words, ExchangeItemWidth::Word32};
}

TEST(ScheduleExchangeProblem, EmptyPhaseLowersToIdleTiles) {
  // Phase number 9 with no transfers; the number must come back unchanged in physical.phase.
  const ExchangeScheduleProblem problem{9, {}};
  const auto run = schedule_exchange_problem(4, problem);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  const auto& physical = run->physical;
  EXPECT_EQ(physical.active, std::vector<bool>(4, false));
  // Each of the four idle tiles gets the same one-word program.
  EXPECT_EQ(physical.programs, std::vector<std::vector<std::uint32_t>>(4, {0x43A00000u}));
  EXPECT_EQ(physical.incoming_bases, std::vector<std::uint32_t>(4, 0));
  // A repeat patch entry is still produced for each tile, idle or not.
  EXPECT_EQ(physical.repeat_patches.size(), 4u);
  EXPECT_EQ(physical.activities, std::vector<std::vector<ExchangeActivity>>(4));
  EXPECT_EQ(physical.phase, 9u);
  EXPECT_EQ(physical.horizon, 0u);
  EXPECT_EQ(run->initial_horizon, 0u);
  EXPECT_EQ(run->endpoint_lower_bound, 0u);
  EXPECT_EQ(run->neighborhood_improvements, 0u);
  EXPECT_FALSE(run->reused);
  EXPECT_TRUE(validate_exchange_schedule(4, problem, run->physical).has_value());
}

TEST(ScheduleExchangeProblem, TileCountOutsideTheBoardIsRejected) {
  for (const std::uint16_t tiles : {std::uint16_t{0}, std::uint16_t{1473}}) {
    const auto run = schedule_exchange_problem(tiles, ExchangeScheduleProblem{1, {}});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), "invalid exchange-schedule snapshot: tile count " + std::to_string(tiles) +
                                         " is outside the R817 topology");
  }
}

TEST(ScheduleExchangeProblem, ConversionErrorsComeFirst) {
  // Tile 4 lies outside tiles 0 to 3; the error names the phase and the transfer's index within
  // it.
  const ExchangeScheduleProblem problem{3, {word_transfer(0, 0, {{4, 0}}, 8)}};
  EXPECT_EQ(schedule_exchange_problem(4, problem).error().message(),
            "invalid exchange-schedule snapshot: phase 3 transfer 0 has invalid destination tile 4");
}

TEST(ScheduleOptimizer, EndpointLowerBound) {
  const ExchangeScheduleProblem receives{1,
                                         {word_transfer(0, 0, {{3, 0}}, 10), word_transfer(1, 0, {{3, 64}}, 20),
                                          word_transfer(2, 0, {{3, 128}}, 30)}};
  auto pending = pending_from_problem(receives, 4);
  ASSERT_TRUE(pending.has_value());
  // Tile 3's receive port takes 10 + 20 + 30 = 60 words, so the bound is their sum.
  EXPECT_EQ(endpoint_work_lower_bound(*pending, 4), 60u);

  // A paired transfer of 256 words from tile 0 to tiles 2 and 3; the generator likewise gives a
  // paired route half the word count as its length.
  ExchangeScheduleProblem paired{1, {{0, {0}, {{2, 0}, {3, 0}}, 256, ExchangeItemWidth::Paired64}}};
  pending = pending_from_problem(paired, 4);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(endpoint_work_lower_bound(*pending, 4), 128u);  // source, partner and each receiver
  // No transfers and no tiles give a bound of zero.
  EXPECT_EQ(endpoint_work_lower_bound({}, 0), 0u);
}

TEST(ScheduleOptimizer, StrategyLabels) {
  EXPECT_EQ(strategy_label(ScheduleStrategy::FullDuplex), "full-duplex");
  EXPECT_EQ(strategy_label(ScheduleStrategy::MatchingWaves), "matching-waves");
  EXPECT_EQ(strategy_label(ScheduleStrategy::CriticalNeighborhood), "critical-neighborhood");
  EXPECT_EQ(strategy_label(ScheduleStrategy::Reused), "reused");

  // An empty phase keeps the greedy schedule.
  const auto optimized = optimize_owned_pending(kel_exchange::Topology::r817_prefix(4).value(), {}, 4);
  ASSERT_TRUE(optimized.has_value()) << optimized.error().message();
  EXPECT_EQ(optimized->optimized.strategy, ScheduleStrategy::FullDuplex);
}

TEST(ScheduleExchangeProblem, EveryMaterialisationLogsTheRoutesItTakes) {
  // The greedy run builds both routes; the matching-wave candidate takes
  // them again from the phase's kept plans, and that use is logged too.
  const ExchangeScheduleProblem problem{1, {word_transfer(0, 0, {{1, 0}}, 1), word_transfer(2, 0, {{3, 0}}, 1)}};
  kel_runtime::testing::LogCapture log;
  ASSERT_TRUE(log.ok());
  log.install("kel_exchange=debug");
  ASSERT_TRUE(schedule_exchange_problem(4, problem).has_value());
  EXPECT_EQ(log.count("assembled point-to-point exchange"), 4u) << log.output();
  // Each transfer's own event, told apart by its sender, receiver and count fields, appears once
  // per materialisation.
  EXPECT_EQ(log.count(R"("sender_logical":0,"receiver_logical":1,"count":1)"), 2u) << log.output();
  EXPECT_EQ(log.count(R"("sender_logical":2,"receiver_logical":3,"count":1)"), 2u) << log.output();
  // Both transfers have one destination, so no multicast route is logged.
  EXPECT_EQ(log.count("assembled multicast exchange"), 0u);

  log.restart();
  // At info level the debug route events are dropped, and lowering writes nothing else.
  log.install("kel_exchange=info");
  ASSERT_TRUE(schedule_exchange_problem(4, problem).has_value());
  EXPECT_EQ(log.output(), "");
}

TEST(ScheduleExchangeProblem, WithRouteEventsOnEveryCandidateIsPlacedWhole) {
  // Every materialisation of a phase logs the same route events, one per
  // transfer whatever the order, so the events of a lowering come in whole
  // multiples of one materialisation's, losing candidates included.
  std::mt19937 rng(31);
  kel_runtime::testing::LogCapture log;
  ASSERT_TRUE(log.ok());
  // Counts every route event, point-to-point or multicast, logged since the last restart.
  const auto route_events = [&] {
    return log.count("assembled point-to-point exchange") + log.count("assembled multicast exchange");
  };
  std::size_t beyond_accepted = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 24, 60);
    if (phase.pending.empty()) continue;
    log.restart();
    log.install("kel_exchange=debug");
    const auto context = PhaseContext::create(phase.pending, phase.tile_count).value();
    // One greedy materialisation alone sets how many route events a single run logs for this
    // phase.
    ASSERT_TRUE(materialize_greedy_schedule_impl(context, ProofMode::Deferred).has_value());
    const std::size_t per_materialisation = route_events();
    // A phase with no route events would make the modulo below divide by zero.
    if (per_materialisation == 0) continue;

    log.restart();
    log.install("kel_exchange=debug");
    const auto lowered = schedule_exchange_problem(phase.tile_count, phase.problem);
    ASSERT_TRUE(lowered.has_value()) << lowered.error().message();
    const std::size_t events = route_events();
    // Each run logs the full set, so a partial run would leave a remainder.
    EXPECT_EQ(events % per_materialisation, 0u) << events << " route events, " << per_materialisation << " per run";
    // The greedy start, a matching-wave winner and each accepted repair
    // account for at most this many runs; the rest are candidates that lost.
    if (events / per_materialisation > 2 + lowered->neighborhood_improvements) ++beyond_accepted;
  }
  // Across the sixty phases at least one must show runs beyond the accepted ones, so losing
  // candidates are materialised too.
  EXPECT_GT(beyond_accepted, 0u);
}

TEST(ScheduleExchangeProblem, GeneratedPhasesLowerValidateAndRepeat) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 24, 40);
    const auto first = schedule_exchange_problem(phase.tile_count, phase.problem);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // The validator checks the physical schedule against the original problem, not the converted
    // transfers.
    const auto valid = validate_exchange_schedule(phase.tile_count, phase.problem, first->physical);
    EXPECT_TRUE(valid.has_value()) << valid.error().message();
    // Optimisation may only shorten the greedy horizon, and the endpoint bound must stay at or
    // below the result.
    EXPECT_LE(first->physical.horizon, first->initial_horizon);
    EXPECT_LE(first->endpoint_lower_bound, first->physical.horizon);
    // Lowering the same problem again must give an identical physical schedule.
    const auto second = schedule_exchange_problem(phase.tile_count, phase.problem);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->physical, first->physical);
  }
}

}  // namespace
