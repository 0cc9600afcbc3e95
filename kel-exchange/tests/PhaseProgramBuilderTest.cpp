// The phase program builder's offset search, proofs, staging, budget and
// placement rules on small real routes.
#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "kel_exchange/PhaseProgramBuilder.h"
#include "kel_exchange/Topology.h"

namespace {

using namespace kel_exchange;

/// A plan with its prepared timing; the timing points into the plan.
struct Route {
  // plan must stay declared before receivers. Initialisers run in declaration order, so multicast
  // reads `to` before it is moved into receivers.
  MulticastPlan plan;
  PreparedTransfer prepared;
  std::vector<std::uint16_t> receivers;

  Route(const Topology& topology, std::uint16_t source, std::vector<std::uint16_t> to, std::uint32_t words)
      : plan(topology.multicast(source, to, words, 0).value()), receivers(std::move(to)) {
    // prepare runs once plan is built. The copy constructor is deleted because a copied prepared
    // would still refer to the source's plan.
    prepared = plan.prepare().value();
  }
  Route(const Route&) = delete;
};

/// A send with no receivers whose payload occupies [send_start, send_end)
/// relative to the offset.
struct BareSend {
  MulticastPlan plan;
  PreparedTransfer prepared;
  BareSend(const Topology& topology, std::uint32_t send_start, std::uint32_t length) {
    // Tile 1 is named only so multicast can build a plan. Clearing receiver_rows before prepare
    // leaves a transfer with just the sender row, starting send_start cycles after the offset.
    plan = topology.multicast(0, std::vector<std::uint16_t>{1}, length, send_start).value();
    plan.receiver_rows.clear();
    prepared = plan.prepare().value();
  }
  BareSend(const BareSend&) = delete;
};

// .value() fails during static initialisation if the topology can't be built, so every test below
// shares one valid topology.
const Topology kTopology = Topology::r817_prefix(8).value();

// Copies the reason into a std::string so EXPECT_EQ compares text against the literals.
std::string reason(const ExchangeError& e) { return std::string(e.reason()); }

// With zero tiles, finish yields no programs, no per-tile cycles and zero event cycles.
TEST(PhaseProgramBuilder, EmptyBuilderFinishesEmpty) {
  auto builder = PhaseProgramBuilder::create(0);
  EXPECT_EQ(builder.event_cycles(), 0u);
  const auto programs = builder.finish();
  ASSERT_TRUE(programs.has_value());
  EXPECT_TRUE(programs->programs.empty());
  EXPECT_TRUE(programs->tile_event_cycles.empty());
  EXPECT_EQ(programs->event_cycles, 0u);
}

// The route was prepared for two receivers, but each request names one. All four entry points must
// refuse with the same reason.
TEST(PhaseProgramBuilder, ReceiverCountMustMatchTheRows) {
  PlacementScratch scratch;
  auto builder = PhaseProgramBuilder::create(8);
  const Route route(kTopology, 0, {1, 2}, 16);
  const std::vector<std::uint16_t> one{1};
  EXPECT_EQ(reason(builder.earliest_transfer_offset({0, {}, one, route.prepared, 16}, 0, scratch).error()),
            "receiver row count");
  EXPECT_EQ(reason(builder.earliest_transfer_offset_deferred({0, {}, one, route.prepared, 16}, 0, scratch).error()),
            "receiver row count");
  EXPECT_EQ(reason(timing_at(builder, {0, {}, one, route.prepared, 16}, 0).error()), "receiver row count");
  EXPECT_EQ(reason(append_at(builder, {0, {}, one, route.prepared, 16}, 0).error()), "receiver row count");
}

// The deferred search doesn't check for duplicates and accepts the request. The proving search and
// the append catch the repeated tile, and event_cycles stays 0, so nothing was placed.
TEST(PhaseProgramBuilder, RepeatedReceiverIsCaughtWhenPrepared) {
  PlacementScratch scratch;
  auto builder = PhaseProgramBuilder::create(8);
  const Route route(kTopology, 0, {1, 2}, 16);
  const std::vector<std::uint16_t> twice{1, 1};
  EXPECT_TRUE(builder.earliest_transfer_offset_deferred({0, {}, twice, route.prepared, 16}, 0, scratch).has_value());
  EXPECT_EQ(builder.earliest_transfer_offset({0, {}, twice, route.prepared, 16}, 0, scratch).error(),
            ExchangeError::duplicate_tile());
  EXPECT_EQ(append_at(builder, {0, {}, twice, route.prepared, 16}, 200).error(), ExchangeError::duplicate_tile());
  EXPECT_EQ(builder.event_cycles(), 0u);
}

TEST(PhaseProgramBuilder, RepeatedReceiverInALongListIsCaughtWhenPrepared) {
  PlacementScratch scratch;
  const Topology topology = Topology::r817_prefix(16).value();
  auto builder = PhaseProgramBuilder::create(16);
  const Route route(topology, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 16);
  std::vector<std::uint16_t> repeated = route.receivers;
  // Index 10 repeats receiver 4, which already sits at index 3, so the duplicate lies far from its
  // first occurrence.
  repeated[10] = 4;
  EXPECT_EQ(builder.earliest_transfer_offset({0, {}, repeated, route.prepared, 16}, 0, scratch).error(),
            ExchangeError::duplicate_tile());
  EXPECT_EQ(append_at(builder, {0, {}, repeated, route.prepared, 16}, 200).error(), ExchangeError::duplicate_tile());
  EXPECT_EQ(builder.event_cycles(), 0u);
  // The checks leave nothing behind: the distinct list is then accepted.
  EXPECT_TRUE(builder.earliest_transfer_offset({0, {}, route.receivers, route.prepared, 16}, 0, scratch).has_value());
  EXPECT_TRUE(append_at(builder, {0, {}, route.receivers, route.prepared, 16}, 200).has_value());
}

// The proving search leaves a staged proof, and append_at consumes it at that offset, after which
// nothing is staged. The sender row starts at the offset plus the route's send_start. Tile 5,
// never touched, gets no program and zero event cycles.
TEST(PhaseProgramBuilder, SearchThenAppendUsesTheStagedProof) {
  PlacementScratch scratch;
  auto builder = PhaseProgramBuilder::create(8);
  const Route route(kTopology, 0, {1, 2}, 100);
  const auto offset = builder.earliest_transfer_offset({0, {}, route.receivers, route.prepared, 100}, 0, scratch);
  ASSERT_TRUE(offset.has_value());
  ASSERT_TRUE(builder.staged().has_value());
  const auto timing = append_at(builder, {0, {}, route.receivers, route.prepared, 100}, *offset);
  ASSERT_TRUE(timing.has_value());
  EXPECT_FALSE(builder.staged().has_value());
  EXPECT_EQ(timing->send_start, *offset + route.prepared.send_start);
  EXPECT_EQ(builder.tiles()[0].sender_rows().len(), 1u);
  EXPECT_GT(builder.tiles()[1].receive_events().len(), 0u);
  const auto programs = builder.finish();
  ASSERT_TRUE(programs.has_value()) << programs.error().message();
  EXPECT_TRUE(programs->programs[1].has_value());
  EXPECT_FALSE(programs->programs[5].has_value());
  EXPECT_EQ(programs->tile_event_cycles[5], 0u);
  EXPECT_EQ(programs->event_cycles, builder.event_cycles());
}

TEST(PhaseProgramBuilder, TimedAppendPlacesWhatAnOrdinaryAppendPlaces) {
  // Each step times a transfer at one offset and then appends it; only a
  // timing at the same offset against unchanged tiles may be reused, any
  // other is replaced by the timing the placement needs.
  struct Transfer {
    std::uint16_t source;
    std::uint32_t items;
    Route route;
    TransferRequest request() const { return {source, {}, route.receivers, route.prepared, items}; }
  };
  const Transfer first{0, 100, Route(kTopology, 0, {1, 2}, 100)};
  const Transfer second{3, 40, Route(kTopology, 3, {1, 4}, 40)};
  const Transfer third{5, 64, Route(kTopology, 5, {2, 6, 7}, 64)};
  // Each step times one transfer at timed_at, may then append another transfer to both builders,
  // and finally appends its own transfer at appended_at.
  struct Step {
    const Transfer& transfer;
    std::uint32_t timed_at;
    std::uint32_t appended_at;
    const Transfer* between = nullptr;  ///< appended after the timing, before the append
    std::uint32_t between_at = 0;
  };
  const std::vector<Step> steps{
      {first, 0, 0},                     // matching
      {second, 500, 520},                // another offset
      {third, 900, 900},                 // matching, with a receiver's stream moved on
      {third, 2000, 2000, &first, 1200}  // the tiles changed since the timing
  };
  auto timed = PhaseProgramBuilder::create(8);
  auto ordinary = PhaseProgramBuilder::create(8);
  PlacementScratch scratch;
  TransferTiming timing;
  for (const Step& step : steps) {
    const TransferRequest request = step.transfer.request();
    ASSERT_TRUE(timed.transfer_timing_at(request, step.timed_at, timing));
    if (step.between) {
      ASSERT_TRUE(append_at(timed, step.between->request(), step.between_at));
      ASSERT_TRUE(append_at(ordinary, step.between->request(), step.between_at));
    }
    const auto placed = timed.append_transfer_at(request, step.appended_at, timing, scratch);
    const auto expected = append_at(ordinary, request, step.appended_at);
    ASSERT_TRUE(placed.has_value()) << placed.error().message();
    ASSERT_TRUE(expected.has_value());
    // After the timed append, timing must hold the cycles the ordinary append returned, whether it
    // was reused or recomputed.
    EXPECT_EQ(timing.cycles, *expected);
  }
  const auto a = timed.finish();
  const auto b = ordinary.finish();
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value());
  // Both builders must end with identical programs and per-tile event cycles.
  EXPECT_EQ(a->programs, b->programs);
  EXPECT_EQ(a->tile_event_cycles, b->tile_event_cycles);
}

TEST(PhaseProgramBuilder, TimingFromADivergedCopyIsNotTakenForCurrent) {
  // Two copies of one builder change differently; a timing written by one
  // describes the other's tiles no more than a stale timing does. The stream
  // into tile 2 continues at the address where the first copy's last stream
  // into it ended, so only there does its window drop the pointer control.
  PlacementScratch scratch;
  const auto base = PhaseProgramBuilder::create(8);
  const Route into_two(kTopology, 0, {2}, 8), elsewhere(kTopology, 3, {4}, 8);
  Route next(kTopology, 5, {2}, 8);
  ASSERT_TRUE(into_two.prepared.receive_rows[0].pointer_address.has_value());
  // The new stream's pointer starts 32 bytes past into_two's, that is eight 4-byte words on. This
  // is exactly where the first copy's 8-word stream into tile 2 ends.
  next.prepared.receive_rows[0].pointer_address = *into_two.prepared.receive_rows[0].pointer_address + 4 * 8;
  const TransferRequest request{5, {}, next.receivers, next.prepared, 8};

  auto timed = base;
  auto other = base;
  ASSERT_TRUE(append_at(timed, {0, {}, into_two.receivers, into_two.prepared, 8}, 0));
  ASSERT_TRUE(append_at(other, {3, {}, elsewhere.receivers, elsewhere.prepared, 8}, 0));
  const auto offset = timed.earliest_transfer_offset_deferred(request, 1000, scratch);
  // Both copies must pick the same offset, so the outcome turns only on whether the timing
  // describes the right tiles.
  ASSERT_EQ(offset, other.earliest_transfer_offset_deferred(request, 1000, scratch));
  TransferTiming timing;
  ASSERT_TRUE(timed.transfer_timing_at(request, *offset, timing));
  auto fresh = other;
  // other is given a timing computed on timed's tiles. Its tile 2 must match fresh, which was
  // appended without a timing, so the foreign timing must not be used as current.
  ASSERT_TRUE(other.append_transfer_at(request, *offset, timing, scratch));
  ASSERT_TRUE(append_at(fresh, request, *offset));
  EXPECT_TRUE(other.tiles()[2].receive_events() == fresh.tiles()[2].receive_events());
  EXPECT_EQ(other.tiles()[2].receive_state(), fresh.tiles()[2].receive_state());
}

TEST(PhaseProgramBuilder, NewRowWaitsForTheSourcesBusyRow) {
  PlacementScratch scratch;
  auto builder = PhaseProgramBuilder::create(8);
  // Rows are [offset + s, offset + s + length) for the route's lead s.
  const BareSend busy(kTopology, 0, 10);
  // The busy row is appended at offset 10 with lead 0 and length 10, so it holds [10, 20).
  ASSERT_TRUE(append_at(builder, {0, {}, {}, busy.prepared, 10}, 10).has_value());
  const BareSend next(kTopology, 0, 5);
  // From 12 the row would overlap [10, 20), so the next free offset is 20. From 0, the 5-word row
  // [0, 5) ends before 10 and fits. From 6 it would be [6, 11), which overlaps, so the answer is
  // again 20.
  EXPECT_EQ(builder.earliest_transfer_offset_deferred({0, {}, {}, next.prepared, 5}, 12, scratch), 20u);
  EXPECT_EQ(builder.earliest_transfer_offset_deferred({0, {}, {}, next.prepared, 5}, 0, scratch), 0u);
  EXPECT_EQ(builder.earliest_transfer_offset_deferred({0, {}, {}, next.prepared, 5}, 6, scratch), 20u);
}

TEST(PhaseProgramBuilder, SendAvoidsItsOwnReceiveControls) {
  PlacementScratch scratch;
  auto builder = PhaseProgramBuilder::create(8);
  // Tile 1 streams 300 words into tile 0, which puts receive controls on tile 0's event list.
  const Route into_zero(kTopology, 1, {0}, 300);
  ASSERT_TRUE(append_at(builder, {1, {}, into_zero.receivers, into_zero.prepared, 300}, 100).has_value());
  const BareSend send(kTopology, 0, 4);
  const std::uint32_t lead = send.prepared.send_start;
  const auto& events = builder.tiles()[0].receive_events();
  ASSERT_GT(events.len(), 0u);
  const auto forbidden = [&](std::uint32_t start) {
    for (const ReceiveEvent& e : events)
      if (start == e.cycle || start + 1 == e.cycle) return true;
    return false;
  };
  for (const ReceiveEvent& e : events) {
    // This guard keeps start - lead from wrapping below zero when start is e.cycle - 1.
    ASSERT_GE(e.cycle, lead + 1);
    // A row starting on a control's cycle or the cycle before it is refused.
    for (const std::uint32_t start : {e.cycle - 1, e.cycle}) {
      // Searching from just that start must move past it, to an offset whose row start is neither
      // a control's cycle nor the cycle before one.
      const auto offset =
          builder.earliest_transfer_offset_deferred({0, {}, {}, send.prepared, 4}, start - lead, scratch);
      ASSERT_TRUE(offset.has_value());
      EXPECT_GT(*offset, start - lead);
      EXPECT_FALSE(forbidden(*offset + lead));
    }
  }
}

TEST(PhaseProgramBuilder, PartnersMustBeDistinctAndAreHeldBusy) {
  PlacementScratch scratch;
  auto builder = PhaseProgramBuilder::create(8);
  const Route route(kTopology, 0, {2}, 30);
  const std::vector<std::uint16_t> source_partner{0}, receiver_partner{2}, partner{1};
  // A partner equal to the source or to a receiver counts as a duplicate tile, and the refused
  // appends place nothing.
  EXPECT_EQ(append_at(builder, {0, source_partner, route.receivers, route.prepared, 30}, 0).error(),
            ExchangeError::duplicate_tile());
  EXPECT_EQ(append_at(builder, {0, receiver_partner, route.receivers, route.prepared, 30}, 0).error(),
            ExchangeError::duplicate_tile());
  EXPECT_EQ(builder.event_cycles(), 0u);

  const auto timing = append_at(builder, {0, partner, route.receivers, route.prepared, 30}, 0);
  ASSERT_TRUE(timing.has_value());
  // Partner tile 1 is held busy through the sender horizon, for both its ready cycle and its event
  // horizon.
  EXPECT_GE(builder.tiles()[1].ready_cycle(), timing->sender_horizon);
  EXPECT_GE(builder.tiles()[1].event_horizon(), timing->sender_horizon);

  const Route later(kTopology, 1, {3}, 10);
  const auto offset =
      builder.earliest_transfer_offset_deferred({1, {}, later.receivers, later.prepared, 10}, 0, scratch);
  ASSERT_TRUE(offset.has_value());
  // A later send from the former partner can't start its row before that horizon.
  EXPECT_GE(*offset + later.prepared.send_start, timing->sender_horizon);
}

TEST(PhaseProgramBuilder, SourceMayReceiveItsOwnMulticast) {
  PlacementScratch scratch;
  auto builder = PhaseProgramBuilder::create(8);
  // The receivers include source 0 itself. Tile 0 ends with both a sender row and receive events,
  // and finish still succeeds.
  const Route route(kTopology, 0, {0, 3}, 200);
  const auto offset = builder.earliest_transfer_offset({0, {}, route.receivers, route.prepared, 200}, 0, scratch);
  ASSERT_TRUE(offset.has_value()) << offset.error().message();
  ASSERT_TRUE(append_at(builder, {0, {}, route.receivers, route.prepared, 200}, *offset).has_value());
  EXPECT_EQ(builder.tiles()[0].sender_rows().len(), 1u);
  EXPECT_GT(builder.tiles()[0].receive_events().len(), 0u);
  EXPECT_TRUE(builder.finish().has_value());
}

TEST(PhaseProgramBuilder, ProofsChargeTheBudgetPerTileWork) {
  PlacementScratch scratch;
  auto builder = PhaseProgramBuilder::create(8).with_validation_budget(1000);
  const Route first(kTopology, 0, {1}, 8);
  auto offset = builder.earliest_transfer_offset({0, {}, first.receivers, first.prepared, 8}, 0, scratch);
  ASSERT_TRUE(offset.has_value());
  // Each touched tile costs 1 plus its sender rows plus its receive events. Both tiles are empty
  // here, so 2 is charged.
  EXPECT_EQ(builder.remaining_budget(), 1000u - 2u);  // (1 + 0 + 0) + (1 + 0 + 0)
  ASSERT_TRUE(append_at(builder, {0, {}, first.receivers, first.prepared, 8}, *offset).has_value());

  // A staged hit and a deferred search charge nothing.
  const Route second(kTopology, 0, {1}, 8);
  const std::uint64_t rows0 = builder.tiles()[0].sender_rows().len();
  const std::uint64_t events0 = builder.tiles()[0].receive_events().len();
  const std::uint64_t rows1 = builder.tiles()[1].sender_rows().len();
  const std::uint64_t events1 = builder.tiles()[1].receive_events().len();
  // The deferred search proves nothing and charges nothing, so the budget stays at 998.
  ASSERT_TRUE(
      builder.earliest_transfer_offset_deferred({0, {}, second.receivers, second.prepared, 8}, 0, scratch).has_value());
  EXPECT_EQ(builder.remaining_budget(), 998u);
  // The proving search charges per tile again, now counting the rows and events left by the first
  // append.
  offset = builder.earliest_transfer_offset({0, {}, second.receivers, second.prepared, 8}, 0, scratch);
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(builder.remaining_budget(), 998u - ((1 + rows0 + events0) + (1 + rows1 + events1)));
  const auto left = builder.remaining_budget();
  // The same request at the found offset hits the staged proof and charges nothing.
  ASSERT_TRUE(
      builder.earliest_transfer_offset({0, {}, second.receivers, second.prepared, 8}, *offset, scratch).has_value());
  EXPECT_EQ(builder.remaining_budget(), left);
}

TEST(PhaseProgramBuilder, ExhaustedBudgetFailsOnlyTheEncodingSearch) {
  PlacementScratch scratch;
  // A budget of 1 can't cover the 2 units that proving a two-tile transfer on empty tiles costs.
  auto builder = PhaseProgramBuilder::create(8).with_validation_budget(1);
  const Route route(kTopology, 0, {1}, 8);
  EXPECT_EQ(builder.earliest_transfer_offset({0, {}, route.receivers, route.prepared, 8}, 0, scratch).error(),
            ExchangeError::validation_budget_exceeded());
  // The failed proof charges nothing, and the deferred search, which needs no budget, still
  // succeeds.
  EXPECT_EQ(builder.remaining_budget(), 1u);
  EXPECT_TRUE(
      builder.earliest_transfer_offset_deferred({0, {}, route.receivers, route.prepared, 8}, 0, scratch).has_value());
}

TEST(PhaseProgramBuilder, OverlappingRowsAreRefusedOnAppend) {
  auto builder = PhaseProgramBuilder::create(8);
  const Route route(kTopology, 0, {1}, 40);
  ASSERT_TRUE(append_at(builder, {0, {}, route.receivers, route.prepared, 40}, 0).has_value());
  const Route other(kTopology, 0, {2}, 40);
  // Both routes start from tile 0 and last 40 words, so a row at offset 10 would overlap the first
  // one.
  EXPECT_EQ(reason(append_at(builder, {0, {}, other.receivers, other.prepared, 40}, 10).error()),
            "overlapping outgoing messages");
  // The refused append writes nothing to receiver tile 2.
  EXPECT_EQ(builder.tiles()[2].event_horizon(), 0u);
}

TEST(PhaseProgramBuilder, OutOfRangeTilesAreReported) {
  PlacementScratch scratch;
  // With 2 tiles, source 5, receiver 7 and partner 7 are each reported with their own tile number.
  auto builder = PhaseProgramBuilder::create(2);
  const Route route(kTopology, 0, {1}, 8);
  EXPECT_EQ(builder.earliest_transfer_offset_deferred({5, {}, route.receivers, route.prepared, 8}, 0, scratch).error(),
            ExchangeError::tile(5));
  const std::vector<std::uint16_t> far{7};
  EXPECT_EQ(builder.earliest_transfer_offset_deferred({0, {}, far, route.prepared, 8}, 0, scratch).error(),
            ExchangeError::tile(7));
  EXPECT_EQ(builder.earliest_transfer_offset_deferred({0, far, route.receivers, route.prepared, 8}, 0, scratch).error(),
            ExchangeError::tile(7));
}

// A receiver that took a paired stream keeps that stream's format-end control
// until a stream continuing the same format replaces it. Any other stream must
// not put a control on that cycle: whatever offset the search accepts must
// append and encode.
struct PairedRoute {
  MulticastPlan plan;
  PreparedTransfer prepared;
  PairedRoute(const Topology& topology, std::uint16_t source, std::vector<std::uint16_t> to, std::uint32_t items)
      : plan(topology.paired_multicast(source, to, items).value()) {
    prepared = plan.prepare().value();
  }
  PairedRoute(const PairedRoute&) = delete;
};

// base holds a paired stream from 0 into 2 and 3 with partner 1, so tile 2 keeps a pending
// format-end control whose cycle is format_end.
TEST(PhaseProgramBuilder, FormatEndCycleIsSharedOnlyByAContinuingStream) {
  PlacementScratch scratch;
  const std::vector<std::uint16_t> pair{2, 3};
  const std::vector<std::uint16_t> partner{1};
  auto base = PhaseProgramBuilder::create(8);
  const PairedRoute paired(kTopology, 0, pair, 64);
  ASSERT_TRUE(append_at(base, {0, partner, pair, paired.prepared, 64}, 0).has_value());
  ASSERT_TRUE(base.tiles()[2].receive_state() && base.tiles()[2].receive_state()->format_end);
  const std::uint32_t format_end = *base.tiles()[2].receive_state()->format_end;

  // Reports whether tile 2 has a Format control on the given cycle, and separately whether it has
  // any other control there.
  const auto format_event_at = [&](const PhaseProgramBuilder& b, std::uint32_t cycle) {
    const auto& events = b.tiles()[2].receive_events();
    bool format = false, other = false;
    for (std::size_t i = 0; i < events.len(); ++i)
      if (events[i].cycle == cycle) (events[i].kind == ReceiveEventKind::Format ? format : other) = true;
    return std::pair{format, other};
  };

  // Ordinary streams into tile 2 from every other sender, at every earliest
  // offset around the format end.
  for (std::uint16_t source = 4; source < 8; ++source)
    for (const std::uint32_t words : {1u, 3u, 8u, 40u}) {
      const Route ordinary(kTopology, source, {2}, words);
      // not_before runs up to 7 past the format end, so searches start on every cycle around it.
      for (std::uint32_t not_before = 0; not_before < format_end + 8; ++not_before) {
        SCOPED_TRACE(testing::Message() << "source " << source << " words " << words << " not before " << not_before);
        const auto offset = base.earliest_transfer_offset_deferred(
            {source, {}, ordinary.receivers, ordinary.prepared, words}, not_before, scratch);
        ASSERT_TRUE(offset.has_value());
        auto placed = base;
        ASSERT_TRUE(append_at(placed, {source, {}, ordinary.receivers, ordinary.prepared, words}, *offset));
        // The ordinary stream must leave the old Format control on format_end, put no control of
        // its own on that cycle, and still encode through finish.
        const auto [format, other] = format_event_at(placed, format_end);
        EXPECT_TRUE(format);
        EXPECT_FALSE(other) << "a control shares the old format end";
        const auto programs = placed.finish();
        ASSERT_TRUE(programs.has_value()) << programs.error().message();
      }
    }

  // A later paired stream whose format start meets the format end with the
  // same format continues it: the search accepts that cycle, and preparation
  // removes the old format-end control.
  bool continued = false;
  for (const std::uint16_t source : {0, 4, 6})
    for (const std::uint32_t items : {64u, 65u, 80u}) {
      // Each paired source takes the next tile as partner, which differs from the source and from
      // receivers 2 and 3.
      const std::vector<std::uint16_t> partners{static_cast<std::uint16_t>(source + 1)};
      const PairedRoute again(kTopology, source, pair, items);
      for (std::uint32_t not_before = 0; not_before < format_end + 8; ++not_before) {
        const auto offset = base.earliest_transfer_offset_deferred({source, partners, pair, again.prepared, items},
                                                                   not_before, scratch);
        ASSERT_TRUE(offset.has_value());
        auto placed = base;
        ASSERT_TRUE(append_at(placed, {source, partners, pair, again.prepared, items}, *offset));
        // continued records any placement in which the old format-end control disappeared, meaning
        // the new stream continued the format.
        continued |= !format_event_at(placed, format_end).first;
        const auto programs = placed.finish();
        ASSERT_TRUE(programs.has_value()) << programs.error().message();
      }
    }
  // At least one of the tried sources, sizes and start cycles must continue the format.
  EXPECT_TRUE(continued);
}

}  // namespace
