// The schedule lower bound: exact for a transfer on its own, a chain of
// dependent transfers adds up, so do transfers that pairwise share a
// resource, rings and paths of conflicts have a run that adds up whatever
// the order, and no ingredient lies above the horizon the scheduler reaches
// on generated phases.
#include <gtest/gtest.h>

#include <random>

#include "PhaseGenerator.h"
#include "kel_codegen/exchange/MemoryLowerBound.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_codegen/exchange/ScheduleLowerBound.h"

namespace {

using namespace kel_codegen::exchange;

ScheduleLowerBound bound_of(const ExchangeScheduleProblem& problem, std::uint16_t tiles) {
  const auto pending = pending_from_problem(problem, tiles);
  EXPECT_TRUE(pending.has_value());
  const auto context = PhaseContext::create(*pending, tiles);
  EXPECT_TRUE(context.has_value());
  const auto bound = schedule_lower_bound(*context);
  EXPECT_TRUE(bound.has_value()) << bound.error().message();
  return *bound;
}

std::uint32_t horizon_of(const ExchangeScheduleProblem& problem, std::uint16_t tiles) {
  const auto run = schedule_exchange_problem(tiles, problem);
  EXPECT_TRUE(run.has_value()) << run.error().message();
  return run->physical.horizon;
}

TEST(ScheduleLowerBound, ATransferOnItsOwnRouteIsExact) {
  struct Case {
    const char* name;
    ExchangeScheduleTransfer transfer;
  };
  const std::vector<Case> cases{
      {"point to point", {0, {0}, {{1, 0x100}}, 100, ExchangeItemWidth::Word32}},
      {"point to point, far", {780, {0}, {{0, 0}}, 52, ExchangeItemWidth::Word32}},
      {"multicast", {0, {0}, {{1, 0}, {46, 0}, {690, 0}}, 300, ExchangeItemWidth::Word32}},
      {"paired", {0, {0}, {{2, 0}, {3, 0}}, 256, ExchangeItemWidth::Paired64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExchangeScheduleProblem problem{1, {c.transfer}};
    const ScheduleLowerBound bound = bound_of(problem, 1472);
    EXPECT_EQ(bound.cycles, horizon_of(problem, 1472));
    EXPECT_EQ(bound.ingredients.chain, bound.cycles);
  }
}

TEST(ScheduleLowerBound, DependentTransfersAddUpAlongTheChain) {
  // Each transfer reads what the one before it wrote on its source tile.
  ExchangeScheduleProblem chain{1, {}};
  for (std::uint16_t t = 0; t < 4; ++t)
    chain.transfers.push_back(
        {t, {0x1000}, {{static_cast<std::uint16_t>(t + 1), 0x1000}}, 200, ExchangeItemWidth::Word32});
  const ScheduleLowerBound bound = bound_of(chain, 8);
  std::uint32_t longest_alone = 0;
  for (const ExchangeScheduleTransfer& t : chain.transfers)
    longest_alone = std::max(longest_alone, bound_of({1, {t}}, 8).cycles);
  EXPECT_GT(bound.ingredients.chain, 3 * longest_alone);
  EXPECT_EQ(bound.cycles, bound.ingredients.chain);
  EXPECT_LE(bound.cycles, horizon_of(chain, 8));
}

TEST(ScheduleLowerBound, TransfersThatPairwiseShareAResourceFollowOneAnother) {
  // Three transfers of which every two, but never all three, meet on one
  // resource: each resource sees two of them, yet all three take turns.
  struct Case {
    const char* name;
    ExchangeScheduleProblem problem;
  };
  const std::vector<Case> cases{
      {"multicasts meeting on receive ports",
       {1,
        {{10, {0}, {{1, 0x000}, {2, 0x000}}, 400, ExchangeItemWidth::Word32},
         {11, {0}, {{2, 0x800}, {3, 0x800}}, 400, ExchangeItemWidth::Word32},
         {12, {0}, {{1, 0x800}, {3, 0x000}}, 400, ExchangeItemWidth::Word32}}}},
      // A and B share tile 1's receive port, B and C tile 7's send port, and
      // C writes the memory element of tile 5 that A reads (other bytes, so
      // no edge orders them).
      {"a receive port, a send port and a memory element",
       {1,
        {{5, {0x0000}, {{1, 0x0000}}, 400, ExchangeItemWidth::Word32},
         {7, {0x4000}, {{1, 0x8000}}, 400, ExchangeItemWidth::Word32},
         {7, {0x6000}, {{5, 0x2000}}, 400, ExchangeItemWidth::Word32}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScheduleLowerBound bound = bound_of(c.problem, 64);
    const ScheduleBoundIngredients& in = bound.ingredients;
    EXPECT_GT(in.serial_set, std::max({in.send_port, in.receive_port, in.memory_window, in.chain}) + 100);
    EXPECT_EQ(bound.cycles, in.serial_set);
    EXPECT_LE(bound.cycles, horizon_of(c.problem, 64));
  }
}

TEST(ScheduleLowerBound, RingsAndPathsOfConflictsHaveARunThatAddsUp) {
  // Tile t reads the memory element that tile t-1's transfer writes (other
  // bytes, so no edge orders them). Round a ring, not every transfer can
  // wait for the next one, so some write comes before the read it conflicts
  // with, and the read waits for it. Opened into a path there is no cycle,
  // but however the four are ordered, either that happens or two reads in a
  // row wait on the writes after them.
  struct Case {
    const char* name;
    bool ring;
  };
  for (const Case c : {Case{"ring", true}, Case{"path", false}}) {
    SCOPED_TRACE(c.name);
    ExchangeScheduleProblem problem{1, {}};
    for (std::uint16_t t = 0; t < 4; ++t) {
      const auto next = static_cast<std::uint16_t>(c.ring ? (t + 1) % 4 : t + 1);
      problem.transfers.push_back({t, {0x0000}, {{next, 0x2000}}, 400, ExchangeItemWidth::Word32});
    }
    const ScheduleLowerBound bound = bound_of(problem, 8);
    const ScheduleBoundIngredients& in = bound.ingredients;
    const std::uint32_t argued = c.ring ? in.conflict_cycle : in.conflict_path;
    if (!c.ring) {
      EXPECT_EQ(in.conflict_cycle, in.serial_set);
    }
    EXPECT_GT(argued, std::max({in.serial_set, in.memory_window, in.chain}) + 30);
    EXPECT_EQ(bound.cycles, argued);
    // Here that is within 1 % of the horizon the optimiser reaches.
    const std::uint32_t horizon = horizon_of(problem, 8);
    EXPECT_LE(bound.cycles, horizon);
    EXPECT_GE(100 * bound.cycles, 99 * horizon);
  }
}

TEST(ScheduleLowerBound, NoIngredientAboveTheHorizonOnGeneratedPhases) {
  std::mt19937 rng(29);
  std::size_t above_memory = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 24, 40);
    const std::uint32_t horizon = horizon_of(phase.problem, phase.tile_count);
    const ScheduleLowerBound bound = bound_of(phase.problem, phase.tile_count);
    const ScheduleBoundIngredients& in = bound.ingredients;
    EXPECT_EQ(in.memory_element, memory_element_lower_bound(phase.pending, phase.tile_count));
    EXPECT_EQ(bound.cycles, std::max({in.endpoint_work, in.memory_element, in.chain, in.send_port, in.receive_port,
                                      in.memory_window, in.serial_set, in.conflict_cycle, in.conflict_path}));
    EXPECT_LE(bound.cycles, horizon);
    above_memory += bound.cycles > in.memory_element ? 1 : 0;
  }
  EXPECT_GT(above_memory, 150u);
}

}  // namespace
