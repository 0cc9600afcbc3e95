// The memory-element lower bound over generated phases of every family: it
// lies between the endpoint bound and the horizon the scheduler reaches.
#include <gtest/gtest.h>

#include "kel_codegen/exchange/MemoryLowerBound.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_tests/gen/SnapshotGenerator.h"
#include "kel_tests/gen/WorkloadFamily.h"

namespace {

namespace ex = kel_codegen::exchange;
using kel_tests::gen::GeneratorOptions;
using kel_tests::gen::WorkloadFamily;

TEST(MemoryBoundProperty, BetweenTheEndpointBoundAndTheHorizonForEveryFamily) {
  struct Size {
    std::uint16_t tiles;
    std::uint32_t transfers;
  };
  std::size_t phases = 0, above_endpoint = 0;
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
        ASSERT_TRUE(snapshot.has_value()) << snapshot.error().render();
        for (const auto& problem : snapshot->phases) {
          SCOPED_TRACE(::testing::Message() << kel_tests::gen::workload_family_name(family) << " tiles="
                                            << size.tiles << " seed=" << seed << " phase=" << problem.phase);
          const auto pending = ex::pending_from_problem(problem, snapshot->tile_count);
          ASSERT_TRUE(pending.has_value());
          const auto run = ex::schedule_exchange_problem(snapshot->tile_count, problem);
          ASSERT_TRUE(run.has_value()) << run.error().message();
          const std::uint32_t bound = ex::memory_element_lower_bound(*pending, snapshot->tile_count);
          EXPECT_LE(run->endpoint_lower_bound, bound);
          EXPECT_LE(bound, run->physical.horizon);
          ++phases;
          above_endpoint += bound > run->endpoint_lower_bound ? 1 : 0;
        }
      }
  EXPECT_GT(phases, 100u);
  // The bound must say something the endpoint bound does not.
  EXPECT_GT(above_endpoint, 0u);
}

}  // namespace
