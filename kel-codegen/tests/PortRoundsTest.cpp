// Port rounds: on generated phases, no two transfers of one round share a
// send or a receive port, and the rounds are exactly as many as the busiest
// port's point-to-point transfers, whatever order they are coloured in.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include "PhaseGenerator.h"
#include "exchange/order/PortRounds.h"

namespace {

using namespace kel_codegen::exchange;

TEST(PortRounds, RoundsUseNoPortTwiceAndNumberTheLargestPortDegree) {
  std::mt19937 rng(41);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 12, 80);
    std::vector<std::size_t> edges;
    std::vector<std::uint32_t> degree(2 * std::size_t{phase.tile_count}, 0);
    for (std::size_t x = 0; x < phase.pending.size(); ++x) {
      const PendingTransfer& t = phase.pending[x];
      if (t.destinations.size() != 1 || t.partner) continue;
      edges.push_back(x);
      ++degree[t.source];
      ++degree[phase.tile_count + t.destinations[0].tile];
    }
    std::shuffle(edges.begin(), edges.end(), rng);
    const std::vector<std::uint32_t> rounds = order::port_rounds(phase.pending, phase.tile_count, edges);
    ASSERT_EQ(rounds.size(), phase.pending.size());
    std::set<std::pair<std::size_t, std::uint32_t>> used;
    for (const std::size_t x : edges) {
      const PendingTransfer& t = phase.pending[x];
      EXPECT_TRUE(used.emplace(t.source, rounds[x]).second);
      EXPECT_TRUE(used.emplace(phase.tile_count + t.destinations[0].tile, rounds[x]).second);
    }
    if (edges.empty()) continue;
    const std::uint32_t most = *std::ranges::max_element(degree);
    for (const std::size_t x : edges) EXPECT_LT(rounds[x], most);
  }
}

}  // namespace
