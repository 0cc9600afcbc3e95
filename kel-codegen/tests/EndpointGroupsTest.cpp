// Endpoint signatures and their runs: which transfers share a group under
// each destination order, and the order the runs are laid out in.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "PhaseGenerator.h"
#include "exchange/EndpointGroups.h"

namespace {

using namespace kel_codegen::exchange;
using test_support::convert;

constexpr auto kWord = ExchangeItemWidth::Word32;
constexpr auto kPaired = ExchangeItemWidth::Paired64;

// Transfer i's runs as lists of items, in layout order.
std::vector<std::vector<std::uint32_t>> runs_of(const std::vector<PendingTransfer>& pending, DestinationOrder order) {
  const EndpointSignatures signatures(pending, order);
  std::vector<std::uint32_t> items(pending.size());
  std::iota(items.begin(), items.end(), std::uint32_t{0});
  const std::vector<std::size_t> runs =
      sort_into_signature_runs(signatures, items, [](std::uint32_t t) { return std::size_t{t}; });
  std::vector<std::vector<std::uint32_t>> out;
  for (std::size_t k = 0; k + 1 < runs.size(); ++k)
    out.emplace_back(items.begin() + runs[k], items.begin() + runs[k + 1]);
  return out;
}

TEST(EndpointGroups, RunsGatherEqualSignaturesInItemOrder) {
  const auto pending = convert(8, {
                                      {2, {0x0}, {{3, 0x0}, {4, 0x0}}, 8, kWord},        // 0
                                      {2, {0x100}, {{4, 0x100}, {3, 0x100}}, 8, kWord},  // 1: same tiles, other order
                                      {2, {0x200}, {{3, 0x200}, {4, 0x200}}, 8, kWord},  // 2: as 0
                                      {1, {0x0}, {{5, 0x0}}, 8, kWord},                  // 3: smaller source
                                      {2, {0x300}, {{3, 0x300}}, 8, kWord},              // 4: a prefix of 0's list
                                  });
  using Runs = std::vector<std::vector<std::uint32_t>>;
  EXPECT_EQ(runs_of(pending, DestinationOrder::AsListed), (Runs{{3}, {4}, {0, 2}, {1}}));
  EXPECT_EQ(runs_of(pending, DestinationOrder::Ascending), (Runs{{3}, {4}, {0, 1, 2}}));
}

TEST(EndpointGroups, ThePartnerIsPartOfTheSignature) {
  // Tile 0's partner is 1 on the board; the paired transfer sends from both.
  const auto pending = convert(4, {
                                      {0, {0x0}, {{2, 0x0}, {3, 0x0}}, 128, kPaired},
                                      {0, {0x1000}, {{2, 0x1000}, {3, 0x1000}}, 128, kWord},
                                  });
  ASSERT_EQ(pending.size(), 2u);
  ASSERT_TRUE(pending[0].partner.has_value());
  const EndpointSignatures signatures(pending, DestinationOrder::AsListed);
  EXPECT_EQ(signatures.of(0)[1], std::uint32_t{*pending[0].partner} + 1);
  EXPECT_EQ(signatures.of(1)[1], 0u);
  // Without a partner the signature sorts first.
  EXPECT_LT(signatures.prefix(1), signatures.prefix(0));
  EXPECT_EQ(runs_of(pending, DestinationOrder::AsListed).size(), 2u);
}

TEST(EndpointGroups, NoItemsMeansNoRuns) {
  const std::vector<PendingTransfer> none;
  const EndpointSignatures signatures(none, DestinationOrder::Ascending);
  std::vector<std::uint32_t> items;
  EXPECT_EQ(sort_into_signature_runs(signatures, items, [](std::uint32_t t) { return std::size_t{t}; }),
            std::vector<std::size_t>{0});
}

}  // namespace
