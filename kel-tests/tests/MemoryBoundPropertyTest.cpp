// The memory-element and schedule lower bounds over generated phases of every
// family: the memory bound lies between the endpoint bound and the horizon the
// scheduler reaches, and neither the schedule bound nor any of its
// ingredients lies above the horizon of any schedule that the greedy
// scheduler, the matching waves or a repair pass materialises.
#include <gtest/gtest.h>

#include <functional>

#include "exchange/MaterializedSchedule.h"
#include "exchange/ScheduleOptimizer.h"
#include "exchange/order/CriticalNeighborhood.h"
#include "exchange/order/MatchingWaves.h"
#include "kel_codegen/exchange/MemoryLowerBound.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_codegen/exchange/ScheduleLowerBound.h"
#include "kel_tests/gen/SnapshotGenerator.h"
#include "kel_tests/gen/WorkloadFamily.h"

namespace {

namespace ex = kel_codegen::exchange;
using kel_tests::gen::GeneratorOptions;
using kel_tests::gen::WorkloadFamily;

// Calls `check` with the tile count and pending transfers of every phase of
// two-phase snapshots of every family, three sizes and three seeds; returns
// the number of phases.
std::size_t for_each_generated_phase(const std::function<void(std::uint16_t, const std::vector<ex::PendingTransfer>&,
                                                              const ex::ExchangeScheduleProblem&)>& check) {
  struct Size {
    std::uint16_t tiles;
    std::uint32_t transfers;
  };
  std::size_t phases = 0;
  for (const WorkloadFamily family : kel_tests::gen::kWorkloadFamilies)
    for (const Size size : {Size{16, 40}, Size{64, 120}, Size{256, 200}})
      for (const std::uint64_t seed : {1u, 2u, 3u}) {
        GeneratorOptions options;
        options.family = family;
        options.tiles = size.tiles;
        options.phases = 2;
        options.transfers = size.transfers;
        options.seed = seed;
        if (kel_tests::gen::workload_family_needs_paired_words(family)) options.min_words = 128;
        const auto snapshot = kel_tests::gen::generate_checked_snapshot(options);
        EXPECT_TRUE(snapshot.has_value()) << snapshot.error().render();
        if (!snapshot) continue;
        for (const auto& problem : snapshot->phases) {
          SCOPED_TRACE(::testing::Message() << kel_tests::gen::workload_family_name(family) << " tiles="
                                            << size.tiles << " seed=" << seed << " phase=" << problem.phase);
          const auto pending = ex::pending_from_problem(problem, snapshot->tile_count);
          EXPECT_TRUE(pending.has_value());
          if (!pending) continue;
          check(snapshot->tile_count, *pending, problem);
          ++phases;
        }
      }
  return phases;
}

// Every ingredient and the bound itself, each with its name.
std::vector<std::pair<const char*, std::uint32_t>> named_ingredients(const ex::ScheduleLowerBound& b) {
  const ex::ScheduleBoundIngredients& i = b.ingredients;
  return {{"bound", b.cycles},
          {"endpoint", i.endpoint_work},
          {"memory", i.memory_element},
          {"chain", i.chain},
          {"send port", i.send_port},
          {"receive port", i.receive_port},
          {"memory window", i.memory_window},
          {"serial set", i.serial_set},
          {"conflict cycle", i.conflict_cycle},
          {"conflict path", i.conflict_path}};
}

// The horizons of the greedy schedule and of every candidate the optimiser
// would try after it, each materialised whole.
std::vector<std::uint32_t> candidate_horizons(const ex::PhaseContext& context) {
  std::vector<std::uint32_t> horizons;
  auto best = ex::materialize_greedy_schedule(context);
  EXPECT_TRUE(best.has_value());
  if (!best) return horizons;
  horizons.push_back(best->horizon);
  const auto try_order = [&](std::span<const std::size_t> order) {
    auto placed = ex::materialize_schedule_order(context, order, ex::ProofMode::Deferred);
    if (placed) horizons.push_back(placed->horizon);
    if (placed && placed->horizon < best->horizon) {
      *best = std::move(*placed);
      return true;
    }
    return false;
  };
  if (const auto waves = ex::order::point_to_point_matching_wave_order(context, *best)) try_order(*waves);
  for (int pass = 0; pass < 64; ++pass) {
    auto repaired = ex::order::critical_neighborhood_order(context, *best, ex::order::RepairMode::Broader);
    if (!repaired) repaired = ex::order::critical_neighborhood_order(context, *best, ex::order::RepairMode::Local);
    if (!repaired || std::ranges::equal(*repaired, best->order) || !try_order(*repaired)) break;
  }
  return horizons;
}

TEST(MemoryBoundProperty, BetweenTheEndpointBoundAndTheHorizonForEveryFamily) {
  std::size_t above_endpoint = 0;
  const std::size_t phases =
      for_each_generated_phase([&](std::uint16_t tiles, const auto& pending, const auto& problem) {
        const auto run = ex::schedule_exchange_problem(tiles, problem);
        ASSERT_TRUE(run.has_value()) << run.error().message();
        const std::uint32_t bound = ex::memory_element_lower_bound(pending, tiles);
        EXPECT_LE(run->endpoint_lower_bound, bound);
        EXPECT_LE(bound, run->physical.horizon);
        above_endpoint += bound > run->endpoint_lower_bound ? 1 : 0;
      });
  EXPECT_GT(phases, 100u);
  // The bound must say something the endpoint bound does not.
  EXPECT_GT(above_endpoint, 0u);
}

TEST(ScheduleBoundProperty, NoIngredientAboveAnyMaterialisedHorizonForEveryFamily) {
  std::size_t above_memory = 0;
  const std::size_t phases = for_each_generated_phase([&](std::uint16_t tiles, const auto& pending, const auto&) {
    const auto context = ex::PhaseContext::create(pending, tiles);
    ASSERT_TRUE(context.has_value());
    const auto bound = ex::schedule_lower_bound(*context);
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    for (const std::uint32_t horizon : candidate_horizons(*context))
      for (const auto& [name, cycles] : named_ingredients(*bound)) EXPECT_LE(cycles, horizon) << name;
    above_memory += bound->cycles > bound->ingredients.memory_element ? 1 : 0;
  });
  EXPECT_GT(phases, 100u);
  // The chains and windows must say something the element sums do not.
  EXPECT_GT(above_memory, phases / 4);
}

}  // namespace
