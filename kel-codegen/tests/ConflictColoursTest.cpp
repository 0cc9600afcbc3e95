// Conflict colouring: on generated phases, no two transfers that share a
// send port, a receive port or a memory element of a tile get one colour,
// greedily in a given order or most saturated first; colours run from 0
// without gaps, and a transfer coloured first gets 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <tuple>

#include "PhaseGenerator.h"
#include "exchange/order/ConflictColours.h"
#include "kel_codegen/exchange/ExchangeMemoryElement.h"

namespace {

using namespace kel_codegen::exchange;

// What a transfer occupies, spelled out apart from the colouring's keys:
// (kind, tile, upper, element index) with kind 0 send, 1 receive, 2 memory.
std::set<std::tuple<int, std::uint16_t, bool, std::uint32_t>> resources(const PendingTransfer& t) {
  std::set<std::tuple<int, std::uint16_t, bool, std::uint32_t>> out{{0, t.source, false, 0}};
  if (t.partner) out.emplace(0, *t.partner, false, 0);
  for (const ExchangeMemoryElement e : t.source_elements) out.emplace(2, t.source, e.upper, e.index);
  for (const PendingDestination& d : t.destinations) {
    out.emplace(1, d.tile, false, 0);
    for (const ExchangeMemoryElement e : memory_elements(d.address, t.words)) out.emplace(2, d.tile, e.upper, e.index);
  }
  return out;
}

// Conflicting transfers differ in colour, and colours run from 0 without gaps.
void expect_proper(const std::vector<PendingTransfer>& pending, const std::vector<std::uint32_t>& colour) {
  const std::size_t n = pending.size();
  ASSERT_EQ(colour.size(), n);
  if (n == 0) return;
  const std::set<std::uint32_t> used(colour.begin(), colour.end());
  EXPECT_EQ(*used.rbegin() + 1, used.size());
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b) {
      const auto ra = resources(pending[a]), rb = resources(pending[b]);
      if (std::ranges::any_of(ra, [&](const auto& r) { return rb.contains(r); })) {
        EXPECT_NE(colour[a], colour[b]) << a << " and " << b;
      }
    }
}

TEST(ConflictColours, ConflictingTransfersNeverShareAColour) {
  std::mt19937 rng(43);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 16, 60);
    const std::size_t n = phase.pending.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::uint64_t> weight(n);
    for (std::uint64_t& w : weight) w = rng() % 8;
    order::ConflictColouring colouring(phase.pending);
    // Each colouring of one object starts afresh.
    for (int twice = 0; twice < 2; ++twice) {
      SCOPED_TRACE(twice);
      const std::vector<std::uint32_t> greedy = colouring.colour(order);
      if (n > 0) {
        EXPECT_EQ(greedy[order.front()], 0u);
      }
      expect_proper(phase.pending, greedy);
      const auto saturated = colouring.colour_by_saturation(weight);
      ASSERT_TRUE(saturated.has_value());
      expect_proper(phase.pending, *saturated);
    }
  }
}

}  // namespace
