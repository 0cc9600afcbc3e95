// The memory-element lower bound: what it sums, what it leaves out, and that
// it lies between the endpoint bound and the horizon on generated phases.
#include "kel_codegen/exchange/MemoryLowerBound.h"

#include <gtest/gtest.h>

#include <random>

#include "PhaseGenerator.h"
#include "exchange/ScheduleOptimizer.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"

namespace {

using namespace kel_codegen::exchange;

ExchangeScheduleTransfer word_transfer(std::uint16_t source, std::vector<std::uint32_t> addresses,
                                       std::vector<ExchangeScheduleDestination> to, std::uint32_t words) {
  return {source, std::move(addresses), std::move(to), words, ExchangeItemWidth::Word32};
}

struct BoundCase {
  const char* name;
  std::uint16_t tiles;
  ExchangeScheduleProblem problem;
  std::uint32_t endpoint;
  std::uint32_t memory;
};

TEST(MemoryLowerBound, SumsReadsAndWritesOfOneElementOnOneTile) {
  const std::vector<BoundCase> cases{
      {"empty phase", 4, {1, {}}, 0, 0},
      // Tile 0 reads element 0 for 100 cycles and tile 2 writes it there for 100.
      {"read then write of one element",
       4,
       {1, {word_transfer(0, {0}, {{1, 0}}, 100), word_transfer(2, {0}, {{0, 0x1000}}, 100)}},
       100,
       200},
      {"read and write in different elements",
       4,
       {1, {word_transfer(0, {0}, {{1, 0}}, 100), word_transfer(2, {0}, {{0, 0x4000}}, 100)}},
       100,
       100},
      // Two reads of element 0 on tile 0 are also two sends: the endpoint bound.
      {"reads alone",
       4,
       {1, {word_transfer(0, {0}, {{1, 0}}, 30), word_transfer(0, {0x100}, {{2, 0}}, 40)}},
       70,
       70},
      // The second Repeat iteration reads element 1, which tile 3 writes.
      {"every Repeat iteration's element",
       4,
       {1, {word_transfer(0, {0, 0x4000}, {{1, 0}}, 50), word_transfer(3, {0}, {{0, 0x4100}}, 60)}},
       60,
       110},
      // A multicast that also writes its source tile, in another element, and a
      // write of that element by tile 1: 20 + 30 there.
      {"multicast writing its own tile",
       4,
       {1, {word_transfer(0, {0}, {{0, 0x4000}, {2, 0}}, 20), word_transfer(1, {0}, {{0, 0x4100}}, 30)}},
       50,
       50},
      {"element of a span crossing into the next",
       4,
       {1, {word_transfer(0, {0x3FF0}, {{1, 0}}, 8), word_transfer(2, {0}, {{0, 0x4000}}, 16)}},
       16,
       24},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pending = pending_from_problem(c.problem, c.tiles);
    ASSERT_TRUE(pending.has_value()) << pending.error().message();
    EXPECT_EQ(endpoint_work_lower_bound(*pending, c.tiles), c.endpoint);
    EXPECT_EQ(memory_element_lower_bound(*pending, c.tiles), c.memory);
    const auto run = schedule_exchange_problem(c.tiles, c.problem);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_LE(c.memory, run->physical.horizon);
  }
}

TEST(MemoryLowerBound, PartnerTileAddsNoMemoryAccess) {
  // Paired: 256 words are 128 issue cycles on source 0, its partner and each
  // receiver. Tile 5 then writes into the partner's element 0: only the
  // partner's send port is shared, which the endpoint bound already counts.
  ExchangeScheduleProblem problem{1, {{0, {0}, {{2, 0}, {3, 0}}, 256, ExchangeItemWidth::Paired64}}};
  auto pending = pending_from_problem(problem, 8);
  ASSERT_TRUE(pending.has_value());
  ASSERT_TRUE(pending->front().partner.has_value());
  const std::uint16_t partner = *pending->front().partner;
  problem.transfers.push_back(word_transfer(5, {0}, {{partner, 0}}, 100));
  pending = pending_from_problem(problem, 8);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(endpoint_work_lower_bound(*pending, 8), 128u);
  EXPECT_EQ(memory_element_lower_bound(*pending, 8), 128u);
}

TEST(MemoryLowerBound, LoopbackReadingAndWritingOneElementCountsOnce) {
  // Conversion never builds such a transfer; the bound still counts it once.
  PendingTransfer loop;
  loop.source = 0;
  loop.words = 10;
  loop.source_addresses = {0};
  loop.destinations = {{0, 0x100}, {1, 0}};
  loop.refresh_source_elements();
  EXPECT_EQ(memory_element_lower_bound(std::vector<PendingTransfer>{loop}, 2), 10u);
}

TEST(MemoryLowerBound, LiesBetweenTheEndpointBoundAndTheHorizonOnGeneratedPhases) {
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 24, 40);
    const auto run = schedule_exchange_problem(phase.tile_count, phase.problem);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    const std::uint32_t bound = memory_element_lower_bound(phase.pending, phase.tile_count);
    EXPECT_LE(run->endpoint_lower_bound, bound);
    EXPECT_LE(bound, run->physical.horizon);
  }
}

}  // namespace
