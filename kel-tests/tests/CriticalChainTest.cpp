// The critical chain read back from a lowering's recorded predecessors: it
// ends at the horizon, each link is the recorded critical predecessor of the
// next and ends on their shared port before the next starts there, and a
// predecessor left out at its start did not bound it.
#include <gtest/gtest.h>

#include <algorithm>

#include "CriticalChain.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_tests/gen/SnapshotGenerator.h"
#include "kel_tests/gen/WorkloadFamily.h"

namespace {

namespace ex = kel_codegen::exchange;
using kel_tests::ChainHandover;
using kel_tests::critical_chain;
using kel_tests::CriticalChain;
using kel_tests::port_of;
using kel_tests::TilePort;

// Whether `transfer` has an activity on (tile, port) with exactly this interval.
bool has_activity(const ex::ExchangeRun& run, std::size_t transfer, std::uint16_t tile, TilePort port,
                  std::uint32_t start, std::uint32_t end) {
  return std::ranges::any_of(run.physical.activities.at(tile), [&](const ex::ExchangeActivity& a) {
    return a.transfer == transfer && port_of(a.kind) == port && a.start == start && a.end == end;
  });
}

void expect_chain(const ex::ExchangeScheduleProblem& problem, const ex::ExchangeRun& run, const CriticalChain& chain) {
  SCOPED_TRACE(::testing::Message() << "phase " << problem.phase);
  if (problem.transfers.empty()) {
    EXPECT_TRUE(chain.links.empty());
    return;
  }
  ASSERT_FALSE(chain.links.empty());
  std::uint32_t latest = 0;
  for (const auto& tile : run.physical.activities)
    for (const ex::ExchangeActivity& a : tile) latest = std::max(latest, a.memory_end);
  EXPECT_EQ(latest, run.physical.horizon);
  EXPECT_EQ(chain.links.back().memory_end, run.physical.horizon);
  EXPECT_EQ(chain.links.back().finish, run.placements.at(chain.links.back().transfer)->finish);

  for (std::size_t k = 1; k < chain.links.size(); ++k) {
    const auto& previous = chain.links[k - 1];
    const auto& link = chain.links[k];
    EXPECT_EQ(run.placements.at(link.transfer)->critical_predecessor, previous.transfer) << "link " << k;
    ASSERT_TRUE(link.handover.has_value()) << "link " << k;
    const ChainHandover& h = *link.handover;
    EXPECT_LE(h.previous_end, h.start) << "link " << k;
    EXPECT_TRUE(has_activity(run, previous.transfer, h.tile, h.port, h.previous_start, h.previous_end)) << k;
    EXPECT_TRUE(has_activity(run, link.transfer, h.tile, h.port, h.start, h.end)) << k;
  }
  EXPECT_FALSE(chain.links.front().handover.has_value());
  EXPECT_EQ(run.placements.at(chain.links.front().transfer)->critical_predecessor, chain.dropped_predecessor);
}

TEST(CriticalChain, EndsAtTheHorizonAndLinksHandOverOnAPortForEveryFamily) {
  std::size_t links = 0;
  for (const auto family : kel_tests::gen::kWorkloadFamilies) {
    SCOPED_TRACE(kel_tests::gen::workload_family_name(family));
    kel_tests::gen::GeneratorOptions options;
    options.family = family;
    options.tiles = 96;
    options.phases = 4;
    options.transfers = 200;
    options.seed = 3;
    const auto snapshot = kel_tests::gen::generate_checked_snapshot(options);
    ASSERT_TRUE(snapshot.has_value());
    for (const auto& problem : snapshot->phases) {
      const auto run = ex::schedule_exchange_problem(snapshot->tile_count, problem);
      ASSERT_TRUE(run.has_value()) << run.error().message();
      const CriticalChain chain = critical_chain(*run);
      expect_chain(problem, *run, chain);
      links += chain.links.size();
    }
  }
  EXPECT_GT(links, 50u);
}

TEST(CriticalChain, SendsFromOneTileFormTheChainInTheirOrder) {
  // Three long sends from tile 0 to distinct tiles share its send port and
  // nothing else, so the port sets the horizon: the chain is all three.
  ex::ExchangeScheduleProblem problem;
  problem.phase = 2;
  for (std::uint16_t to = 1; to <= 3; ++to)
    problem.transfers.push_back({0, {0x1000u * to}, {{to, 0x8000}}, 512, ex::ExchangeItemWidth::Word32});
  const auto run = ex::schedule_exchange_problem(8, problem);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  const CriticalChain chain = critical_chain(*run);
  expect_chain(problem, *run, chain);
  ASSERT_EQ(chain.links.size(), 3u);
  EXPECT_FALSE(chain.dropped_predecessor.has_value());
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(chain.links[k].handover->tile, 0u);
    EXPECT_EQ(chain.links[k].handover->port, TilePort::Send);
  }
}

TEST(CriticalChain, NothingPlacedIsAnEmptyChain) {
  const ex::ExchangeRun run;
  const CriticalChain chain = critical_chain(run);
  EXPECT_TRUE(chain.links.empty());
  EXPECT_FALSE(chain.dropped_predecessor.has_value());
}

}  // namespace
