// The phase context: what its factory computes, how it fails, and which
// signature order and route cache it hands out.
#include <gtest/gtest.h>

#include <vector>

#include "PhaseGenerator.h"
#include "exchange/EndpointGroups.h"
#include "kel_codegen/exchange/PhaseContext.h"

namespace {

using namespace kel_codegen::exchange;
using test_support::convert;

constexpr auto kWord = ExchangeItemWidth::Word32;

TEST(PhaseContext, FactoryComputesTheProblemAndTheReceiveConfiguration) {
  // Two word transfers on four tiles, each written as source, source addresses, destinations as
  // tile and address, words and width: 0 sends to 1, and 1 sends to 3 then 2, so the listed and
  // ascending orders of transfer 1 differ.
  const auto pending = convert(4, {{0, {0x0}, {{1, 0x100}}, 8, kWord}, {1, {0x100}, {{3, 0x0}, {2, 0x0}}, 8, kWord}});
  const auto context = PhaseContext::create(pending, 4);
  ASSERT_TRUE(context.has_value()) << context.error().message();
  EXPECT_EQ(context->tile_count(), 4u);
  EXPECT_EQ(context->topology().tile_count(), 4u);
  // Equal data pointers: the context refers to the caller's vector rather than a copy, so that
  // vector must stay alive while the context is used.
  EXPECT_EQ(context->pending().data(), pending.data());
  // Only the edge count is compared, against a problem built directly from the same transfers.
  EXPECT_EQ(context->problem().edge_count(), SchedulingProblem::create(pending, 4).edge_count());
  const ReceiveConfiguration expected = receive_configuration(pending, 4).value();
  EXPECT_TRUE(std::ranges::equal(context->receive_counts(), expected.receive_counts));
  EXPECT_TRUE(std::ranges::equal(context->receive_bases(), expected.receive_bases));
  // Signatures: source, partner + 1, destinations as listed or ascending.
  EXPECT_TRUE(std::ranges::equal(context->signatures(DestinationOrder::AsListed).of(1),
                                 std::vector<std::uint32_t>{1, 0, 3, 2}));
  // Sorting turns 3, 2 into 2, 3, while the source 1 and the 0 in the partner slot of this
  // unpaired transfer keep their places.
  EXPECT_TRUE(std::ranges::equal(context->signatures(DestinationOrder::Ascending).of(1),
                                 std::vector<std::uint32_t>{1, 0, 2, 3}));
}

TEST(PhaseContext, FactoryFailsLikeTheTopologyAndTheReceiveConfiguration) {
  const auto pending = convert(4, {{0, {0x0}, {{3, 0x0}}, 8, kWord}});
  struct Case {
    const char* name;
    std::uint16_t tiles;
    ExchangeLoweringError expected;
  };
  // The transfers were converted for four tiles, so tile 3 is valid until the context is built
  // with three; with zero tiles tile 3 is off the phase too, yet the topology error is the one
  // reported.
  const Case cases[] = {
      {"no tiles", 0, ExchangeLoweringError::invalid_snapshot("tile count 0 is outside the R817 topology")},
      {"more tiles than the board", 1473,
       ExchangeLoweringError::invalid_snapshot("tile count 1473 is outside the R817 topology")},
      {"destination off the phase", 3, ExchangeLoweringError::invalid_destination()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto context = PhaseContext::create(pending, c.tiles);
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error(), c.expected);
  }
}

TEST(PhaseContext, RouteCacheOnlyWhenRoutesAreKept) {
  const auto pending = convert(4, {{0, {0x0}, {{1, 0x0}}, 8, kWord}});
  EXPECT_NE(PhaseContext::create(pending, 4)->routes(), nullptr);
  EXPECT_EQ(PhaseContext::create(pending, 4, RouteCaching::Rebuilt)->routes(), nullptr);
}

}  // namespace
