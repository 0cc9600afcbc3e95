// Placing transfers: the validation budget, order checks, the order of the
// per-transfer checks, receiver address patches, memory hazard delays,
// critical predecessors, readiness and activities, and the bookkeeping
// invariants of complete materialisations of generated phases.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "PhaseGenerator.h"
#include "exchange/MaterializedSchedule.h"
#include "exchange/PhaseTopology.h"
#include "exchange/PlaceScheduleOrder.h"
#include "kel_codegen/exchange/ReceiveConfiguration.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"

namespace {

using namespace kel_codegen::exchange;
namespace ex = kel_exchange;

// Word-width transfers; conversion and the budget test give them one 4-byte word per counted word,
// as the receiver rows below show by advancing the address by 4 × words.
constexpr auto kWord = ExchangeItemWidth::Word32;
// Paired width needs an even word count: 65 paired words fail as an unaligned payload, while 128
// pass.
constexpr auto kPaired = ExchangeItemWidth::Paired64;
// Lowest budget materialization_budget returns, 2^29 = 536870912; the empty phase and the
// two-transfer phase (computed 80) both get exactly this, while 7000 transfers exceed it.
constexpr std::uint64_t kBudgetFloor = std::uint64_t{1} << 29;

using test_support::convert;

/// One phase on a prefix of the R817 board, ready to append or materialise.
class Phase {
 public:
  // Members initialise in declaration order (tiles_, topology_, pending_, problem_, config_), so
  // problem_ is built from the already converted pending_ and tiles_; reordering the fields would
  // hand it an empty vector.
  Phase(std::uint16_t tiles, std::vector<ExchangeScheduleTransfer> transfers)
      : tiles_(tiles),
        topology_(kel_codegen::exchange::phase_topology(tiles).value()),
        pending_(convert(tiles, std::move(transfers))),
        problem_(SchedulingProblem::create(pending_, tiles_)) {
    // Receive counts and bases are derived from pending_ after conversion, so config_ matches the
    // transfers before any edit.
    reconfigure();
  }

  /// Edits a converted transfer (to reach checks that conversion guards).
  void edit(std::size_t x, const std::function<void(PendingTransfer&)>& change) {
    // Only pending_ and config_ change; problem_ keeps the unedited phase, which lets append see
    // transfers that SchedulingProblem::create would refuse.
    change(pending_[x]);
    reconfigure();
  }

  // A schedule with nothing placed, sized from the edited transfers and proving encodability at
  // every placement.
  MaterializedSchedule empty() const {
    return MaterializedSchedule::create(tiles_, pending_, ProofMode::AtEveryPlacement);
  }

  // Returns the transfer's finish cycle on success; on failure the schedule's order stays empty,
  // as the append failure test requires.
  std::expected<std::uint32_t, ExchangeLoweringError> append(MaterializedSchedule& schedule, std::size_t x,
                                                             std::uint32_t ready,
                                                             std::vector<TileFrontier>& frontier) const {
    return schedule.append(context_with(config_), x, ready, frontier);
  }

  // Unlike append, builds a fresh problem from the edited transfers, so order and conversion
  // checks see the edits.
  std::expected<MaterializedSchedule, ExchangeLoweringError> materialize(std::span<const std::size_t> order) const {
    const PhaseContext context(topology_, SchedulingProblem::create(pending_, tiles_), config_, RouteCaching::Rebuilt);
    return materialize_schedule_order(context, order, ProofMode::AtEveryPlacement);
  }

  /// A context with `config` whose problem is the unedited phase's, so that
  /// edits the problem would reject reach the append.
  PhaseContext context_with(ReceiveConfiguration config) const {
    // Routes are rebuilt on each run, so no cached route from one call leaks into the next.
    return PhaseContext(topology_, problem_, std::move(config), RouteCaching::Rebuilt);
  }

  // Default frontiers hold no last send or receive (nullopt), which is what untouched tiles still
  // show after an append.
  std::vector<TileFrontier> frontier() const { return std::vector<TileFrontier>(tiles_); }
  const std::vector<PendingTransfer>& pending() const { return pending_; }
  std::uint16_t tiles() const { return tiles_; }

 private:
  // Must run after every change to pending_, or counts and bases would describe the previous
  // transfers.
  void reconfigure() {
    // Computed by hand so that edited transfers need not pass validation.
    config_.receive_counts.assign(tiles_, 0);
    config_.receive_bases.assign(tiles_, 0);
    // Destinations on tiles outside the phase are skipped rather than indexed, so the death test's
    // edit to tile 4 reaches append instead of crashing here.
    for (const PendingTransfer& t : pending_)
      for (const PendingDestination& d : t.destinations)
        if (d.tile < tiles_) ++config_.receive_counts[d.tile];
    // A base is set only where a single-destination transfer is the tile's sole receive; e.g. two
    // transfers into tile 1 leave count 2 and base 0, so neither goes point-to-point.
    for (const PendingTransfer& t : pending_)
      if (t.destinations.size() == 1 && t.destinations[0].tile < tiles_ &&
          config_.receive_counts[t.destinations[0].tile] == 1)
        config_.receive_bases[t.destinations[0].tile] = t.destinations[0].address;
  }

  std::uint16_t tiles_;
  ex::Topology topology_;
  std::vector<PendingTransfer> pending_;
  // Built once from the unedited transfers; edit never rebuilds it.
  SchedulingProblem problem_;
  // Recomputed by reconfigure on construction and after each edit.
  ReceiveConfiguration config_;
};

// Returns the first activity of that transfer and kind on the tile, or null; the pointer refers
// into schedule.activities and stays valid only while the schedule is not changed.
const ExchangeActivity* find_activity(const MaterializedSchedule& schedule, std::uint16_t tile, std::size_t x,
                                      ExchangeActivityKind kind) {
  for (const ExchangeActivity& a : schedule.activities[tile])
    if (a.transfer == x && a.kind == kind) return &a;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Validation budget

TEST(MaterializationBudget, FourTimesPerTileSendReceiveProductsWithAFloor) {
  struct Case {
    const char* name;
    std::size_t copies;
    std::vector<ExchangeScheduleDestination> destinations;
    std::uint64_t expected;
  };
  // Every case converts identical one-word transfers from tile 0 on a 3-tile phase; only the copy
  // count and destination list vary.
  const Case cases[] = {
      {"empty phase", 0, {{1, 0}}, kBudgetFloor},
      // Tile 0: s = 2, r = 0; tile 1: s = 0, r = 2: 4 x (2 x 3 + 2 x 7) = 80.
      {"two transfers 0 to 1", 2, {{1, 0}}, kBudgetFloor},
      // 4 x (7000 x 7001 + 7000 x 21001) = 784056000.
      {"7000 transfers 0 to 1", 7000, {{1, 0}}, 784056000},
      // 4 x (N (N + 1) + 2 N (3N + 1)) = 28 N^2 + 12 N for N = 5000.
      {"5000 multicasts 0 to 1 and 2", 5000, {{1, 0}, {2, 0}}, 700060000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each copy reads tile 0 at 0x0 and sends one word of width Word32 to the case's destinations.
    const std::vector<ExchangeScheduleTransfer> transfers(c.copies, {0, {0x0}, c.destinations, 1, kWord});
    const std::vector<PendingTransfer> pending = convert(3, transfers);
    EXPECT_EQ(materialization_budget(3, pending), c.expected);
    // create must seed the builder with the same budget that materialization_budget reports, with
    // one empty placement per transfer, readiness per tile and horizon 0.
    const MaterializedSchedule schedule = MaterializedSchedule::create(3, pending, ProofMode::Deferred);
    EXPECT_EQ(schedule.builder.remaining_budget(), c.expected);
    EXPECT_EQ(schedule.placements.size(), c.copies);
    EXPECT_EQ(schedule.tile_ready.size(), 3u);
    EXPECT_EQ(schedule.horizon, 0u);
  }
}

// ---------------------------------------------------------------------------
// Order checks

// Transfer 1 reads what transfer 0 writes on tile 1; transfer 2 is free.
Phase chain_phase() {
  // Tile 2's reads at 0x8000 lie in element 2 while transfer 1 writes element 0 there, so transfer
  // 2 depends on nothing.
  return Phase(
      4, {{0, {0x0}, {{1, 0x0}}, 8, kWord}, {1, {0x0}, {{2, 0x0}}, 8, kWord}, {2, {0x8000}, {{3, 0x0}}, 8, kWord}});
}

TEST(MaterializeScheduleOrder, RejectsOrdersThatAreNotTopologicalPermutations) {
  const Phase phase = chain_phase();
  // Every order whose length differs from the transfer count fails as an overflow, even {0, 1, 2,
  // 2}, whose repeated entry never gets checked as a duplicate.
  const auto overflow = ExchangeLoweringError::overflow();
  // Orders of the right length that repeat, misplace or exceed an index all give this one
  // invariant error.
  const auto not_topological = ExchangeLoweringError::invariant("exchange order is not a topological permutation");
  struct Case {
    std::vector<std::size_t> order;
    ExchangeLoweringError expected;
  };
  const Case cases[] = {
      {{}, overflow},
      {{0, 1}, overflow},
      {{0, 1, 2, 2}, overflow},
      {{0, 0, 1}, not_topological},
      {{0, 2, 2}, not_topological},
      {{1, 0, 2}, not_topological},  // before its predecessor
      {{0, 1, 3}, not_topological},  // out of range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.order));
    const auto result = phase.materialize(c.order);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected) << result.error().message();
  }
  // Transfer 1 must follow 0 while 2 may go anywhere, so these are the three topological
  // permutations.
  for (const std::vector<std::size_t>& order : {std::vector<std::size_t>{2, 0, 1}, {0, 2, 1}, {0, 1, 2}}) {
    const auto result = phase.materialize(order);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->order, order);
  }
}

TEST(MaterializeScheduleOrder, LengthIsCheckedBeforeAnyPlacement) {
  Phase phase = chain_phase();
  // The edit makes transfer 2 write the tile it reads from, so placing it fails.
  phase.edit(2, [](PendingTransfer& t) { t.destinations = {{2, 0x100}}; });  // now a loopback
  const std::size_t short_order[] = {2, 0};
  // Transfer 2 comes first in the short order yet its loopback is not reported: the length check
  // fails before anything is placed.
  EXPECT_EQ(phase.materialize(short_order).error(), ExchangeLoweringError::overflow());
  const std::size_t full_order[] = {2, 0, 1};
  // With the right length the order reaches transfer 2's placement and its loopback error.
  EXPECT_EQ(phase.materialize(full_order).error().text(),
            "multicast loopback requires separate source and destination memory elements");
}

// ---------------------------------------------------------------------------
// Checks of one append, in their order

struct AppendFailure {
  const char* name;
  ExchangeScheduleTransfer transfer;
  // Applied to the converted transfer, so it can produce what conversion would reject.
  std::function<void(PendingTransfer&)> edit;
  ExchangeLoweringError expected;
};

const ExchangeLoweringError kLoopback =
    ExchangeLoweringError::invariant("multicast loopback requires separate source and destination memory elements");

std::vector<AppendFailure> append_failures() {
  // For cases whose converted transfer already breaks a rule.
  const auto keep = [](PendingTransfer&) {};
  // One destination at tile 1's 0x4000; reconfigure gives it a receive base, so it takes the
  // point-to-point route.
  const ExchangeScheduleTransfer p2p{0, {0x0}, {{1, 0x4000}}, 8, kWord};
  // The two source entries are element 0 and element 2 of tile 0, read in two iterations.
  const ExchangeScheduleTransfer multicast{0, {0x0, 0x8000}, {{1, 0x0}, {2, 0x0}}, 8, kWord};
  // Paired from tile 0, with tile 1 as partner and destinations 2 and 3.
  const ExchangeScheduleTransfer paired{0, {0x0}, {{2, 0x1000}, {3, 0x1000}}, 128, kPaired};
  return {
      {"point-to-point to itself", p2p, [](PendingTransfer& t) { t.destinations[0].tile = 0; }, kLoopback},
      {"multicast writing a source element", multicast,
       [](PendingTransfer& t) {
         // 0x3FFC is still in tile 0's element 0, the first source element.
         t.destinations[1] = {0, 0x3FFC};
       },
       kLoopback},
      {"multicast writing the second iteration's element", multicast,
       [](PendingTransfer& t) {
         // 0x8100 is in element 2, the element the second iteration reads.
         t.destinations[1] = {0, 0x8100};
       },
       kLoopback},
      {"paired multicast writing its own tile", paired,
       [](PendingTransfer& t) {
         // Element 2 differs from the source's element 0, yet the paired transfer is rejected,
         // unlike the word-width multicast that writes its own tile.
         t.destinations[1] = {0, 0x9000};
       },
       kLoopback},
      {"no words", p2p, [](PendingTransfer& t) { t.words = 0; }, ExchangeLoweringError::unaligned_payload()},
      {"no source elements", p2p, [](PendingTransfer& t) { t.source_elements.clear(); },
       ExchangeLoweringError::unaligned_payload()},
      {"paired 65 words", paired, [](PendingTransfer& t) { t.words = 65; }, ExchangeLoweringError::unaligned_payload()},
      {"empty payload before loopback", p2p,
       [](PendingTransfer& t) {
         // Both a loopback and zero words: the empty payload is reported, so the word check
         // precedes the loopback check.
         t.destinations[0].tile = 0;
         t.words = 0;
       },
       ExchangeLoweringError::unaligned_payload()},
      {"loopback before odd paired payload", paired,
       [](PendingTransfer& t) {
         // Both a loopback and an odd paired count: the loopback wins, so it precedes the parity
         // check.
         t.destinations = {{0, 0x9000}};
         t.words = 65;
       },
       kLoopback},
      {"destination 0x100000",
       {0, {0x0}, {{1, 0x100000}, {2, 0x0}}, 8, kWord},
       keep,
       ExchangeLoweringError(ex::ExchangeError::address(0x100000))},
      {"second destination 0x100000",
       {0, {0x0}, {{1, 0x0}, {2, 0x100000}}, 8, kWord},
       keep,
       ExchangeLoweringError(ex::ExchangeError::address(0x100000))},
      {"unaligned destination", multicast, [](PendingTransfer& t) { t.destinations[0].address = 0x1002; },
       ExchangeLoweringError(ex::ExchangeError::address(0x1002))},
      {"paired destination 0x100000",
       {0, {0x0}, {{2, 0x100000}, {3, 0x0}}, 128, kPaired},
       keep,
       ExchangeLoweringError(ex::ExchangeError::address(0x100000))},
  };
}

TEST(MaterializedScheduleAppend, FailsOnTheFirstBrokenRule) {
  for (const AppendFailure& c : append_failures()) {
    SCOPED_TRACE(c.name);
    // An 8-tile phase leaves room for paired partner and destinations.
    Phase phase(8, {c.transfer});
    phase.edit(0, c.edit);
    MaterializedSchedule schedule = phase.empty();
    auto frontier = phase.frontier();
    // Ready cycle 0 with empty frontiers, so only the rule checks can fail.
    const auto result = phase.append(schedule, 0, 0, frontier);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected) << result.error().message();
    // A failed append leaves nothing placed.
    EXPECT_TRUE(schedule.order.empty());
  }
}

TEST(MaterializedScheduleAppend, SingleDestinationOnAMulticastRouteHasItsAddressChecked) {
  // Tile 1 receives twice, so neither transfer takes the point-to-point route.
  const Phase phase(4, {{0, {0x0}, {{1, 0x100000}}, 8, kWord}, {2, {0x0}, {{1, 0x0}}, 8, kWord}});
  MaterializedSchedule schedule = phase.empty();
  auto frontier = phase.frontier();
  EXPECT_EQ(phase.append(schedule, 0, 0, frontier).error(),
            ExchangeLoweringError(ex::ExchangeError::address(0x100000)));
}

TEST(MaterializedScheduleAppend, MulticastMayWriteItsOwnTileInASeparateElement) {
  // The source reads element 0 of tile 0 and the write to tile 0 lands in element 2.
  const Phase phase(4, {{0, {0x0}, {{1, 0x0}, {0, 0x8000}, {2, 0x0}}, 8, kWord}});
  const std::size_t order[] = {0};
  const auto schedule = phase.materialize(order);
  ASSERT_TRUE(schedule.has_value()) << schedule.error().message();
  EXPECT_NE(find_activity(*schedule, 0, 0, ExchangeActivityKind::Send), nullptr);
  const ExchangeActivity* own = find_activity(*schedule, 0, 0, ExchangeActivityKind::Receive);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->address, 0x8000u);
  // Memory keeps reads under element 0's key and writes under element 2's, so the two do not
  // clash.
  EXPECT_FALSE(schedule->memory[0].reads.intervals({false, 0}).empty());
  EXPECT_FALSE(schedule->memory[0].writes.intervals({false, 2}).empty());
}

TEST(MaterializedScheduleAppend, ReceiverRowsPointAtTheDestinationAddresses) {
  struct Case {
    const char* name;
    ExchangeScheduleTransfer transfer;
  };
  const Case cases[] = {
      {"multicast", {2, {0x0}, {{0, 0x100}, {3, 0xFFFFC}, {5, 0x7FFF0}}, 4, kWord}},
      {"multicast of one destination", {2, {0x0}, {{3, 0x2468}}, 16, kWord}},
      {"paired", {0, {0x0}, {{2, 0x1000}, {3, 0x2008}}, 128, kPaired}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Phase phase(8, {c.transfer});
    MaterializedSchedule schedule = phase.empty();
    auto frontier = phase.frontier();
    // Without a receive base the single destination goes the multicast way.
    const std::vector<std::uint64_t> counts(8, 1);
    const std::vector<std::uint32_t> no_bases(8, 0);
    const auto finish = schedule.append(phase.context_with({counts, no_bases}), 0, 0, frontier);
    ASSERT_TRUE(finish.has_value()) << finish.error().message();
    for (const ExchangeScheduleDestination& d : c.transfer.destinations) {
      const auto& state = schedule.builder.tiles()[d.tile].receive_state();
      ASSERT_TRUE(state.has_value());
      // E.g. 0x100 + 4 × 4 = 0x110 for the first multicast row, or 0x1000 + 4 × 128 = 0x1200 for
      // the paired one.
      EXPECT_EQ(state->next_address, d.address + 4 * c.transfer.words) << "tile " << d.tile;
    }
  }
}

TEST(MaterializedScheduleAppendDeathTest, TransfersOutsideThePhaseAbort) {
  // Conversion never yields these; append stops instead of indexing past its tables.
  Phase phase(4, {{0, {0x0}, {{1, 0x0}}, 8, kWord}});
  // Index 1 is past the phase's only transfer.
  EXPECT_DEATH(
      {
        MaterializedSchedule schedule = phase.empty();
        auto frontier = phase.frontier();
        (void)phase.append(schedule, 1, 0, frontier);
      },
      "transfer index inside the phase");
  // Tile 4 is outside a 4-tile phase; reconfigure skips it, so the abort comes from append.
  phase.edit(0, [](PendingTransfer& t) { t.destinations = {{4, 0x0}}; });
  EXPECT_DEATH(
      {
        MaterializedSchedule schedule = phase.empty();
        auto frontier = phase.frontier();
        (void)phase.append(schedule, 0, 0, frontier);
      },
      "endpoint tile inside the phase");
}

// ---------------------------------------------------------------------------
// Memory hazards

TEST(MaterializedScheduleAppend, WriteIntoAnElementBeingSentFromWaitsForTheRead) {
  // Transfer 0 reads tile 0's element 0 for a long time; transfer 1 writes
  // other bytes of tile 0 (no dependency), in element 0 or element 2.
  for (const std::uint32_t address : {0x1000u, 0x8000u}) {
    SCOPED_TRACE(address);
    // 200 words from 0x0 cover bytes up to 0x320, so 0x1000 shares the element but no byte: the
    // delay is per element.
    const Phase phase(4, {{0, {0x0}, {{1, 0x4000}}, 200, kWord}, {2, {0x0}, {{0, address}}, 8, kWord}});
    const std::size_t order[] = {0, 1};
    const auto schedule = phase.materialize(order);
    ASSERT_TRUE(schedule.has_value()) << schedule.error().message();
    const ExchangeActivity* read = find_activity(*schedule, 0, 0, ExchangeActivityKind::Send);
    const ExchangeActivity* write = find_activity(*schedule, 0, 1, ExchangeActivityKind::Receive);
    ASSERT_TRUE(read && write);
    if (address == 0x1000u) {
      // The write into the read's element starts exactly when the read lets go of memory.
      EXPECT_EQ(write->start, read->memory_end);
    } else {
      // Element 2 is not read, so the write may overlap the send.
      EXPECT_LT(write->start, read->memory_end);
    }
  }
}

TEST(MaterializedScheduleAppend, SourceReadWaitsForAWriteIntoAnyIterationsElement) {
  // Transfer 0 writes tile 0 at 0x5000 (element 1); transfer 1's second Repeat
  // iteration reads 0x4000 (element 1, other bytes).
  for (const bool both_iterations : {true, false}) {
    SCOPED_TRACE(both_iterations);
    std::vector<std::uint32_t> sources{0x0};
    if (both_iterations) sources.push_back(0x4000);
    // Transfer 0 writes 1200 bytes from 0x5000, staying inside element 1; transfer 1's 200 words
    // from 0x0 stay in element 0.
    const Phase phase(4, {{2, {0x0}, {{0, 0x5000}}, 300, kWord}, {0, sources, {{1, 0x0}}, 200, kWord}});
    const std::size_t order[] = {0, 1};
    const auto schedule = phase.materialize(order);
    ASSERT_TRUE(schedule.has_value()) << schedule.error().message();
    const ExchangeActivity* write = find_activity(*schedule, 0, 0, ExchangeActivityKind::Receive);
    const ExchangeActivity* read = find_activity(*schedule, 0, 1, ExchangeActivityKind::Send);
    ASSERT_TRUE(read && write);
    if (both_iterations) {
      // A read of element 1 in any iteration waits for the write's memory end.
      EXPECT_EQ(read->start, write->memory_end);
    } else {
      EXPECT_LT(read->start, write->memory_end);
    }
  }
}

// ---------------------------------------------------------------------------
// Critical predecessors, readiness and activities

struct CriticalCase {
  const char* name;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> send_ready;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> receive_ready;
  std::uint32_t ready;
  // The numbers match the frontier that expect_critical sets, so the result names both tile and
  // kind.
  std::size_t expected;  ///< 100 + tile: last send; 200 + tile: last receive
};

void expect_critical(const ExchangeScheduleTransfer& transfer, const CriticalCase& c) {
  SCOPED_TRACE(c.name);
  const Phase phase(8, {transfer});
  MaterializedSchedule schedule = phase.empty();
  // Send readiness is set for sources and partners and receive readiness for destinations, as the
  // cases rely on.
  for (const auto& [tile, cycle] : c.send_ready) schedule.tile_ready[tile].send_ready = cycle;
  for (const auto& [tile, cycle] : c.receive_ready) schedule.tile_ready[tile].receive_ready = cycle;
  auto frontier = phase.frontier();
  // Fake predecessor indices: tile t's last send is 100 + t and its last receive 200 + t.
  for (std::size_t t = 0; t < frontier.size(); ++t) frontier[t] = {100 + t, 200 + t};
  const auto finish = phase.append(schedule, 0, c.ready, frontier);
  ASSERT_TRUE(finish.has_value()) << finish.error().message();
  ASSERT_TRUE(schedule.placements[0].has_value());
  EXPECT_EQ(schedule.placements[0]->critical_predecessor, c.expected);
}

TEST(MaterializedScheduleAppend, CriticalPredecessorOfAPairedTransfer) {
  // Source 0, partner 1, destinations 2 and 3.
  const ExchangeScheduleTransfer paired{0, {0x0}, {{2, 0x1000}, {3, 0x1000}}, 128, kPaired};
  // The chosen entry is the latest of the source and partner send readiness and the destinations'
  // receive readiness, ties going to the smaller tile; a ready cycle beyond all of them selects
  // the source's last send instead.
  const CriticalCase cases[] = {
      {"all idle: the smallest tile, the source", {}, {}, 0, 100},
      {"partner busiest", {{1, 50}}, {}, 0, 101},
      {"destinations tie: the smaller one", {}, {{2, 50}, {3, 50}}, 0, 202},
      {"latest destination", {}, {{2, 50}, {3, 60}}, 0, 203},
      {"ready beyond every tile: the source's last send", {{1, 20}}, {{2, 50}, {3, 60}}, 61, 100},
      {"ready equal to the latest tile", {}, {{2, 50}, {3, 60}}, 60, 203},
      {"partner and destination tie: the partner", {{1, 50}}, {{2, 50}}, 0, 101},
      {"source busiest", {{0, 70}}, {{3, 60}}, 0, 100},
      {"receive readiness of the source is not considered", {}, {{0, 90}, {2, 10}}, 0, 202},
  };
  for (const CriticalCase& c : cases) expect_critical(paired, c);
}

TEST(MaterializedScheduleAppend, CriticalPredecessorTiesGoToTheSmallerTileNotTheFirstListed) {
  // Tile 0 is listed second but is the smallest tile, so ties pick it over tile 3.
  const ExchangeScheduleTransfer multicast{2, {0x0}, {{3, 0x0}, {0, 0x0}}, 8, kWord};
  const CriticalCase cases[] = {
      {"all idle: the smallest tile, a destination", {}, {}, 0, 200},
      {"all tie at 40", {{2, 40}}, {{0, 40}, {3, 40}}, 0, 200},
      {"first listed destination", {}, {{3, 40}}, 0, 203},
      {"idle tiles, later ready", {}, {}, 5, 102},
  };
  for (const CriticalCase& c : cases) expect_critical(multicast, c);
}

TEST(MaterializedScheduleAppend, CriticalPredecessorAfterADependencyIsTheSourcesLastSend) {
  // Transfer 0 is tile 1's earlier send; transfer 1 fills tile 1 and transfer
  // 2 sends that data on, so it is ready only when transfer 1 has finished:
  // later than any tile of transfer 2 becomes free.
  const Phase phase(
      4, {{1, {0x8000}, {{3, 0x0}}, 4, kWord}, {0, {0x0}, {{1, 0x0}}, 100, kWord}, {1, {0x0}, {{2, 0x0}}, 4, kWord}});
  const std::size_t order[] = {0, 1, 2};
  const auto schedule = phase.materialize(order);
  ASSERT_TRUE(schedule.has_value()) << schedule.error().message();
  // Neither finds a last send or receive on its tiles' frontier entries, so no predecessor is
  // recorded.
  EXPECT_EQ(schedule->placements[0]->critical_predecessor, std::nullopt);
  EXPECT_EQ(schedule->placements[1]->critical_predecessor, std::nullopt);
  // Transfer 2's source is tile 1, whose last send is transfer 0.
  EXPECT_EQ(schedule->placements[2]->critical_predecessor, 0u);
}

TEST(MaterializedScheduleAppend, RecordsActivitiesAndAssignsReadiness) {
  // Paired from tile 0 with partner 1, reading 0x100 first, writing tiles 2 and 3.
  const Phase phase(8, {{0, {0x100, 0x8000}, {{2, 0x1000}, {3, 0x2000}}, 128, kPaired}});
  MaterializedSchedule schedule = phase.empty();
  // Readiness is assigned, not raised: earlier values larger than the new
  // ones are overwritten.
  for (TileReady& r : schedule.tile_ready) r = {100000, 100000};
  auto frontier = phase.frontier();
  // Tile 4 is not part of the transfer, so its entries must come through unchanged.
  frontier[4] = {7, 8};
  const auto finish = phase.append(schedule, 0, 0, frontier);
  ASSERT_TRUE(finish.has_value()) << finish.error().message();

  const ExchangeActivity* send = find_activity(schedule, 0, 0, ExchangeActivityKind::Send);
  const ExchangeActivity* partner = find_activity(schedule, 1, 0, ExchangeActivityKind::PartnerBusy);
  const ExchangeActivity* first = find_activity(schedule, 2, 0, ExchangeActivityKind::Receive);
  const ExchangeActivity* second = find_activity(schedule, 3, 0, ExchangeActivityKind::Receive);
  ASSERT_TRUE(send && partner && first && second);
  // One send on the source and one partner hold, nothing else.
  EXPECT_EQ(schedule.activities[0].size(), 1u);
  EXPECT_EQ(schedule.activities[1].size(), 1u);

  EXPECT_EQ(send->address, 0x100u);
  // The partner is recorded at the first source element's address.
  EXPECT_EQ(partner->address, 0x100u);
  EXPECT_EQ(first->address, 0x1000u);
  EXPECT_EQ(second->address, 0x2000u);
  for (const ExchangeActivity* a : {send, partner, first, second}) {
    EXPECT_EQ(a->words, 128u);
    EXPECT_EQ(a->destinations, 2u);
    EXPECT_EQ(a->width, kPaired);
    EXPECT_LE(a->start, a->end);
    EXPECT_LE(a->end, a->memory_end);
  }
  // Delivery ends after the send, so the finish comes from the receives.
  EXPECT_LT(send->end, first->end);
  // The partner is held from the send's start until the sender's horizon.
  EXPECT_EQ(partner->start, send->start);
  EXPECT_EQ(partner->end, send->memory_end);
  EXPECT_EQ(partner->memory_end, send->memory_end);

  // The returned finish is the latest end over send and receives, excluding the partner hold.
  EXPECT_EQ(*finish, std::max({send->end, first->end, second->end}));
  EXPECT_EQ(schedule.placements[0]->finish, *finish);
  EXPECT_EQ(schedule.order, std::vector<std::size_t>{0});

  EXPECT_EQ(schedule.tile_ready[0].send_ready, send->end);
  // The partner becomes send-ready at the memory end, not the send end.
  EXPECT_EQ(schedule.tile_ready[1].send_ready, send->memory_end);
  EXPECT_EQ(schedule.tile_ready[2].receive_ready, first->end);
  EXPECT_EQ(schedule.tile_ready[3].receive_ready, second->end);
  for (const std::uint16_t t : {0, 1}) EXPECT_EQ(schedule.tile_ready[t].receive_ready, 100000u);
  for (const std::uint16_t t : {2, 3}) EXPECT_EQ(schedule.tile_ready[t].send_ready, 100000u);

  // Frontier entries now name transfer 0 as the last send on source and partner and the last
  // receive on both destinations.
  EXPECT_EQ(frontier[0].last_send, 0u);
  EXPECT_EQ(frontier[1].last_send, 0u);
  EXPECT_EQ(frontier[0].last_receive, std::nullopt);
  EXPECT_EQ(frontier[2].last_receive, 0u);
  EXPECT_EQ(frontier[3].last_receive, 0u);
  EXPECT_EQ(frontier[2].last_send, std::nullopt);
  EXPECT_EQ(frontier[4].last_send, 7u);
  EXPECT_EQ(frontier[4].last_receive, 8u);
}

// ---------------------------------------------------------------------------
// Complete materialisations of generated phases

using test_support::random_topological_order;

bool shares_element(std::span<const ExchangeMemoryElement> elements, std::uint32_t address, std::uint32_t words) {
  // The callback answers true for elements outside the list and the walk's result is negated,
  // reporting whether the written range touches any listed element.
  return !for_each_memory_element(address, words, [&](ExchangeMemoryElement e) {
    return std::find(elements.begin(), elements.end(), e) == elements.end();
  });
}

void check_bookkeeping(const MaterializedSchedule& schedule, std::span<const PendingTransfer> pending) {
  // Horizon: the latest tile event horizon.
  std::uint32_t latest = 0;
  // The horizon is the maximum event horizon over all tile builders.
  for (const auto& tile : schedule.builder.tiles()) latest = std::max(latest, tile.event_horizon());
  EXPECT_EQ(schedule.horizon, latest);

  // Finish: the later of the send end and every payload end.
  std::vector<std::uint32_t> finish(pending.size(), 0);
  for (const auto& tile : schedule.activities)
    for (const ExchangeActivity& a : tile)
      if (a.kind != ExchangeActivityKind::PartnerBusy) finish[a.transfer] = std::max(finish[a.transfer], a.end);
  std::vector<std::size_t> position(pending.size());
  // Position of each transfer in the placement order, to check predecessors came earlier.
  for (std::size_t i = 0; i < schedule.order.size(); ++i) position[schedule.order[i]] = i;
  for (std::size_t x = 0; x < pending.size(); ++x) {
    ASSERT_TRUE(schedule.placements[x].has_value());
    EXPECT_EQ(schedule.placements[x]->finish, finish[x]) << "transfer " << x;
    // A critical predecessor was placed earlier and shares a tile.
    if (const auto p = schedule.placements[x]->critical_predecessor) {
      EXPECT_LT(position[*p], position[x]);
      bool shared = false;
      for (const std::uint16_t a : pending[x].tiles())
        for (const std::uint16_t b : pending[*p].tiles()) shared = shared || a == b;
      EXPECT_TRUE(shared) << "transfer " << x << " predecessor " << *p;
    }
  }

  for (std::size_t t = 0; t < schedule.activities.size(); ++t) {
    const auto& activities = schedule.activities[t];
    // Readiness is the last placement's, whatever came before.
    std::uint32_t send_ready = 0, receive_ready = 0;
    // Activities are in placement order, so the last matching one sets readiness; a partner hold
    // sets send readiness from its memory end.
    for (const ExchangeActivity& a : activities) {
      if (a.kind == ExchangeActivityKind::Send) send_ready = a.end;
      if (a.kind == ExchangeActivityKind::PartnerBusy) send_ready = a.memory_end;
      if (a.kind == ExchangeActivityKind::Receive) receive_ready = a.end;
    }
    EXPECT_EQ(schedule.tile_ready[t].send_ready, send_ready) << "tile " << t;
    EXPECT_EQ(schedule.tile_ready[t].receive_ready, receive_ready) << "tile " << t;

    // No element is written while a send reads it.
    for (const ExchangeActivity& read : activities) {
      if (read.kind != ExchangeActivityKind::Send) continue;
      for (const ExchangeActivity& write : activities) {
        if (write.kind != ExchangeActivityKind::Receive) continue;
        // Half-open intervals [start, memory_end); touching ends do not overlap.
        const bool overlap = read.start < write.memory_end && write.start < read.memory_end;
        // Only shared elements count: the hazard tests allow overlap into other elements of the
        // same tile.
        if (overlap && shares_element(pending[read.transfer].source_elements, write.address, write.words))
          ADD_FAILURE() << "tile " << t << ": transfer " << write.transfer << " writes [" << write.start << ", "
                        << write.memory_end << ") while transfer " << read.transfer << " reads [" << read.start << ", "
                        << read.memory_end << ")";
      }
    }
  }
}

// Runs `check(generated, context, order, round)` on `rounds` generated phases
// of up to 16 tiles and 50 transfers, each with a random topological order.
template <class Check>
void for_each_generated_order(unsigned seed, int rounds, Check check) {
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const auto generated = test_support::generate_phase(rng, 16, 50);
    const auto context = PhaseContext::create(generated.pending, generated.tile_count).value();
    const auto order = random_topological_order(context.problem(), rng);
    check(generated, context, order, round);
    // A fatal assertion inside check only leaves the lambda, so this stops further rounds from
    // running on a failed state.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(MaterializeScheduleOrder, GeneratedPhasesKeepTheirBookkeepingAndMemorySafety) {
  for_each_generated_order(4242, 150, [](const auto& generated, const PhaseContext& context,
                                         const std::vector<std::size_t>& order, int round) {
    auto schedule =
        materialize_schedule_order(context, order, round % 2 ? ProofMode::AtEveryPlacement : ProofMode::Deferred);
    if (!schedule && round % 2 == 0) {
      // Deferred encodability: only a paired carrier's alignment may fail.
      EXPECT_EQ(schedule.error().exchange_error().value_or(ex::ExchangeError::host_packet()).reason(),
                "SENDPICP instruction alignment");
      return;
    }
    ASSERT_TRUE(schedule.has_value()) << schedule.error().message();
    EXPECT_EQ(schedule->order, order);
    // A returned schedule has proven that every tile program encodes.
    EXPECT_TRUE(schedule->builder.finish().has_value());
    check_bookkeeping(*schedule, generated.pending);

    // Released, a proved schedule keeps exactly what outlives placement.
    const auto activities = schedule->activities;
    const auto placements = schedule->placements;
    ASSERT_TRUE(schedule->programs.has_value());
    const auto programs = schedule->programs->programs;
    // Order, activities, placements and programs must survive; builder tiles, memory and readiness
    // must be emptied.
    schedule->release_placement_state();
    EXPECT_EQ(schedule->order, order);
    EXPECT_EQ(schedule->activities, activities);
    EXPECT_EQ(schedule->placements, placements);
    ASSERT_TRUE(schedule->programs.has_value());
    EXPECT_EQ(schedule->programs->programs, programs);
    EXPECT_TRUE(schedule->builder.tiles().empty());
    EXPECT_TRUE(schedule->memory.empty());
    EXPECT_TRUE(schedule->tile_ready.empty());
  });
}

TEST(PlaceScheduleOrderBelow, PlacesWhatWouldBeatTheBoundAndNothingElse) {
  for_each_generated_order(77, 100, [](const auto&, const PhaseContext& context, const std::vector<std::size_t>& order,
                                       int) {
    const auto whole = place_schedule_order(context, order, ProofMode::Deferred);
    if (!whole) {
      // An order that cannot be placed at all also fails under the widest bound.
      EXPECT_FALSE(place_schedule_order_below(context, order, std::numeric_limits<std::uint32_t>::max()).has_value());
      return;
    }
    // At its own horizon the order is given up; one cycle later it is placed
    // whole, as the unbounded placement places it.
    EXPECT_FALSE(place_schedule_order_below(context, order, whole->horizon).has_value());
    EXPECT_FALSE(place_schedule_order_below(context, order, whole->horizon / 2).has_value());
    const auto below = place_schedule_order_below(context, order, whole->horizon + 1);
    ASSERT_TRUE(below.has_value());
    // A bounded success must equal the unbounded placement in every recorded field.
    EXPECT_EQ(below->horizon, whole->horizon);
    EXPECT_EQ(below->order, whole->order);
    EXPECT_EQ(below->placements, whole->placements);
    EXPECT_EQ(below->activities, whole->activities);
  });
}

}  // namespace
