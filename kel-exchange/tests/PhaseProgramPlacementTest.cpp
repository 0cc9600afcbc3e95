// Placement without a staged proof edits the tiles in place: it must leave
// exactly the schedules that placement through a staged proof leaves (also
// after the programs were taken halfway), the encodings a proof splices in
// must be those the edited tiles give when encoded from their previous
// encoding, a search resumed from an earlier one's windows must equal a fresh
// one, and a refused placement must leave every tile as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <random>
#include <vector>

#include "BuilderTestSupport.h"
#include "kel_exchange/PhaseProgramBuilder.h"
#include "kel_exchange/Topology.h"

namespace {

using namespace kel_exchange;

constexpr std::uint16_t kTiles = 12;

struct Route {
  MulticastPlan plan;
  PreparedTransfer prepared;
  std::vector<std::uint16_t> receivers;
  std::vector<std::uint16_t> partners;
  std::uint16_t source = 0;
  std::uint32_t items = 0;

  TransferRequest request() const { return {source, partners, receivers, prepared, items}; }
};

/// What placement decides about a tile; encodings and their bases are
/// caches and may differ between the two ways of placing.
void expect_same_tile(const TileProgramSchedule& a, const TileProgramSchedule& b, std::size_t tile) {
  SCOPED_TRACE(tile);
  EXPECT_TRUE(a.sender_rows() == b.sender_rows());
  EXPECT_TRUE(a.receive_events() == b.receive_events());
  EXPECT_EQ(a.receive_state(), b.receive_state());
  EXPECT_EQ(a.ready_cycle(), b.ready_cycle());
  EXPECT_EQ(a.event_horizon(), b.event_horizon());
}

/// A checkpoint's limit counts only after a carrier pair; elsewhere it is
/// whatever the encoding that left it saw.
std::vector<Checkpoint> comparable(const Chunked<Checkpoint>& checkpoints) {
  std::vector<Checkpoint> out(checkpoints.begin(), checkpoints.end());
  for (Checkpoint& k : out)
    if (k.after_pair == 0) k.limit = 0;
  return out;
}

/// The encoding the proof spliced into tile `tile` of `staged` is the one the
/// same tile of `in_place` gives, encoded from its previous encoding.
void expect_spliced_encoding(const PhaseProgramBuilder& staged, const PhaseProgramBuilder& in_place,
                             std::uint16_t tile) {
  SCOPED_TRACE(tile);
  const auto& spliced = staged.tiles()[tile].cached_encoding();
  ASSERT_NE(spliced, nullptr);
  EXPECT_FALSE(staged.tiles()[tile].base().has_value());
  // A copy keeps the base the tile would resume from.
  TileProgramSchedule copy = in_place.tiles()[tile];
  const auto encoded = copy.encoded();
  ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
  EXPECT_TRUE(spliced->words == (*encoded)->words);
  EXPECT_EQ(comparable(spliced->checkpoints), comparable((*encoded)->checkpoints));
}

void expect_same_tiles(const PhaseProgramBuilder& a, const PhaseProgramBuilder& b) {
  ASSERT_EQ(a.tiles().size(), b.tiles().size());
  for (std::size_t t = 0; t < a.tiles().size(); ++t) expect_same_tile(a.tiles()[t], b.tiles()[t], t);
}

// Whether both searches found the same offset; any difference in offset,
// cycles, the first `receivers` windows or errors fails the test.
bool expect_same_search(const std::expected<std::uint32_t, ExchangeError>& expected,
                        const std::expected<std::uint32_t, ExchangeError>& actual,
                        const TransferTiming& expected_timing, const TransferTiming& actual_timing,
                        std::size_t receivers) {
  EXPECT_EQ(expected.has_value(), actual.has_value());
  if (!expected || !actual) {
    if (!expected && !actual) {
      EXPECT_EQ(expected.error(), actual.error());
    }
    return false;
  }
  EXPECT_EQ(*expected, *actual);
  EXPECT_EQ(expected_timing.cycles, actual_timing.cycles);
  for (std::size_t r = 0; r < receivers; ++r)
    EXPECT_EQ(expected_timing.windows[r], actual_timing.windows[r]) << "receiver " << r;
  return *expected == *actual;
}

Route random_route(const Topology& topology, std::mt19937& rng) {
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  Route route;
  route.source = static_cast<std::uint16_t>(pick(0, kTiles - 1));
  route.items = pick(1, 90);
  const std::uint32_t count = pick(1, 4);
  while (route.receivers.size() < count) {
    const auto tile = static_cast<std::uint16_t>(pick(0, kTiles - 1));
    bool seen = count == 1 && tile == route.source;
    for (const std::uint16_t r : route.receivers) seen = seen || r == tile;
    if (!seen) route.receivers.push_back(tile);
  }
  // Now and then a tile that must be held busy, as a paired source's partner.
  if (pick(0, 4) == 0) {
    const auto partner = static_cast<std::uint16_t>(pick(0, kTiles - 1));
    bool listed = partner == route.source;
    for (const std::uint16_t r : route.receivers) listed = listed || r == partner;
    if (!listed) route.partners.push_back(partner);
  }
  route.plan = topology.multicast(route.source, route.receivers, route.items, 0).value();
  route.prepared = route.plan.prepare().value();
  return route;
}

TEST(PhaseProgramPlacement, InPlaceMatchesStagedPlacement) {
  PlacementScratch scratch;
  const Topology topology = Topology::r817_prefix(kTiles).value();
  std::size_t placed = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto staged = PhaseProgramBuilder::create(kTiles);
    auto in_place = PhaseProgramBuilder::create(kTiles);
    for (int i = 0; i < 60; ++i) {
      if (i == 30) {
        // Programs taken halfway are those a finish gives, and the builder
        // that let go of its encodings places and proves on as before.
        const auto taken = staged.take_programs();
        const auto finished = in_place.finish();
        ASSERT_EQ(taken.has_value(), finished.has_value());
        if (taken) {
          EXPECT_EQ(taken->programs, finished->programs);
          for (const TileProgramSchedule& tile : staged.tiles())
            EXPECT_TRUE(tile.cached_encoding() == nullptr && !tile.base().has_value());
        }
      }
      const Route route = random_route(topology, rng);
      const std::uint32_t not_before = std::uniform_int_distribution<std::uint32_t>(0, 400)(rng);
      const auto offset = staged.earliest_transfer_offset(route.request(), not_before, scratch);
      if (!offset) continue;  // an unencodable spot; both builders skip it
      ASSERT_TRUE(staged.staged().has_value());
      const auto via_proof = append_at(staged, route.request(), *offset);
      const auto direct = append_at(in_place, route.request(), *offset);
      ASSERT_EQ(via_proof.has_value(), direct.has_value());
      if (via_proof) {
        EXPECT_EQ(*via_proof, *direct);
        ++placed;
        expect_spliced_encoding(staged, in_place, route.source);
        for (const std::uint16_t receiver : route.receivers) expect_spliced_encoding(staged, in_place, receiver);
      }
      expect_same_tiles(staged, in_place);
    }
    const auto a = staged.finish();
    const auto b = in_place.finish();
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_EQ(a->programs, b->programs);
    }
  }
  EXPECT_GT(placed, 300u);
}

TEST(PhaseProgramPlacement, TimedSearchesEqualASearchThenItsTiming) {
  // Both searches, with and without proofs, on builders filled by the
  // transfers they place; the timed form must agree in offset, cycles,
  // windows and errors.
  const Topology topology = Topology::r817_prefix(kTiles).value();
  std::size_t compared = 0;
  for (const bool prove : {false, true}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (prove ? " with proofs" : ""));
      std::mt19937 rng(seed);
      auto plain = PhaseProgramBuilder::create(kTiles);
      auto timed = PhaseProgramBuilder::create(kTiles);
      PlacementScratch plain_scratch, timed_scratch;
      TransferTiming plain_timing, timed_timing;
      for (int i = 0; i < 60; ++i) {
        const Route route = random_route(topology, rng);
        const std::uint32_t not_before = std::uniform_int_distribution<std::uint32_t>(0, 400)(rng);
        auto expected = prove ? plain.earliest_transfer_offset(route.request(), not_before, plain_scratch)
                              : plain.earliest_transfer_offset_deferred(route.request(), not_before, plain_scratch);
        if (expected) {
          if (auto timing = plain.transfer_timing_at(route.request(), *expected, plain_timing); !timing)
            expected = std::unexpected(timing.error());
        }
        const auto actual =
            prove ? timed.earliest_transfer_offset(route.request(), not_before, timed_scratch, timed_timing)
                  : timed.earliest_transfer_offset_deferred(route.request(), not_before, timed_scratch, timed_timing);
        if (!expect_same_search(expected, actual, plain_timing, timed_timing, route.receivers.size())) continue;
        ++compared;
        ASSERT_TRUE(plain.append_transfer_at(route.request(), *expected, plain_timing, plain_scratch).has_value());
        ASSERT_TRUE(timed.append_transfer_at(route.request(), *actual, timed_timing, timed_scratch).has_value());
      }
      expect_same_tiles(plain, timed);
    }
  }
  EXPECT_GT(compared, 400u);
}

TEST(PhaseProgramPlacement, ResumedSearchesEqualFreshOnes) {
  // A search that resumes from the windows an earlier search of the same
  // transfer found (as when memory hazards push the offset on) must agree
  // with a fresh search from the later offset in offset, cycles, windows and
  // errors, with and without proofs.
  const Topology topology = Topology::r817_prefix(kTiles).value();
  std::size_t resumed = 0;
  for (const bool prove : {false, true}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (prove ? " with proofs" : ""));
      std::mt19937 rng(seed + 100);
      auto fresh = PhaseProgramBuilder::create(kTiles);
      auto resuming = PhaseProgramBuilder::create(kTiles);
      PlacementScratch fresh_scratch, resuming_scratch;
      TransferTiming fresh_timing, resuming_timing;
      const auto search = [&](PhaseProgramBuilder& builder, const Route& route, std::uint32_t not_before,
                              PlacementScratch& scratch, TransferTiming& timing) {
        return prove ? builder.earliest_transfer_offset(route.request(), not_before, scratch, timing)
                     : builder.earliest_transfer_offset_deferred(route.request(), not_before, scratch, timing);
      };
      for (int i = 0; i < 60; ++i) {
        const Route route = random_route(topology, rng);
        const std::uint32_t not_before = std::uniform_int_distribution<std::uint32_t>(0, 400)(rng);
        const std::uint32_t push = std::uniform_int_distribution<std::uint32_t>(0, 40)(rng);
        const auto first = search(resuming, route, not_before, resuming_scratch, resuming_timing);
        if (!first) continue;
        resuming_scratch.resume_from = *first;
        const auto actual = search(resuming, route, *first + push, resuming_scratch, resuming_timing);
        EXPECT_FALSE(resuming_scratch.resume_from.has_value());
        const auto expected = search(fresh, route, *first + push, fresh_scratch, fresh_timing);
        if (!expect_same_search(expected, actual, fresh_timing, resuming_timing, route.receivers.size())) continue;
        ++resumed;
        ASSERT_TRUE(fresh.append_transfer_at(route.request(), *expected, fresh_timing, fresh_scratch).has_value());
        ASSERT_TRUE(
            resuming.append_transfer_at(route.request(), *actual, resuming_timing, resuming_scratch).has_value());
      }
      expect_same_tiles(fresh, resuming);
    }
  }
  EXPECT_GT(resumed, 400u);
}

TEST(PhaseProgramPlacement, RefusedPlacementChangesNoTile) {
  const Topology topology = Topology::r817_prefix(kTiles).value();
  std::mt19937 rng(99);
  auto builder = PhaseProgramBuilder::create(kTiles);
  std::size_t refused = 0, placed = 0;
  for (int i = 0; i < 200; ++i) {
    const Route route = random_route(topology, rng);
    // Offsets picked blindly collide with what is placed (overlapping rows or
    // streams, controls on a send's first cycles) as often as not.
    const std::uint32_t offset = std::uniform_int_distribution<std::uint32_t>(0, 600)(rng);
    const PhaseProgramBuilder before = builder;
    const auto result = append_at(builder, route.request(), offset);
    if (result) {
      ++placed;
      continue;
    }
    ++refused;
    expect_same_tiles(before, builder);
  }
  EXPECT_GT(refused, 10u);
  EXPECT_GT(placed, 10u);
}

TEST(PhaseProgramPlacement, RefusalsKeepTheirOrder) {
  // A repeated receiver is reported before a partner that is also a receiver,
  // and that before an out-of-range partner, as preparation and placement
  // check them in that order.
  const Topology topology = Topology::r817_prefix(kTiles).value();
  auto builder = PhaseProgramBuilder::create(kTiles);
  const MulticastPlan plan = topology.multicast(0, std::vector<std::uint16_t>{2, 3}, 20, 0).value();
  const PreparedTransfer prepared = plan.prepare().value();
  const std::vector<std::uint16_t> repeated{2, 2}, distinct{2, 3};
  const std::vector<std::uint16_t> receiver_partner{3}, far_partner{static_cast<std::uint16_t>(kTiles + 5)};
  EXPECT_EQ(append_at(builder, {0, receiver_partner, repeated, prepared, 20}, 0).error(),
            ExchangeError::duplicate_tile());
  EXPECT_EQ(append_at(builder, {0, receiver_partner, distinct, prepared, 20}, 0).error(),
            ExchangeError::duplicate_tile());
  EXPECT_EQ(append_at(builder, {0, far_partner, distinct, prepared, 20}, 0).error(),
            ExchangeError::tile(static_cast<std::uint16_t>(kTiles + 5)));
  EXPECT_EQ(builder.event_cycles(), 0u);
}

}  // namespace
