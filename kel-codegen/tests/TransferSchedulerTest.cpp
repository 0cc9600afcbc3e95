// Greedy list scheduling: the priority ladder, the refresh of stale
// priorities, ready groups, endpoint work, and agreement of the heap-based
// scheduler with a linear-scan model of the same rules on generated phases.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>

#include "PhaseGenerator.h"
#include "exchange/TransferScheduler.h"
#include "kel_codegen/exchange/ReceiveConfiguration.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"

namespace {

using namespace kel_codegen::exchange;
namespace ex = kel_exchange;

constexpr auto kWord = ExchangeItemWidth::Word32;
constexpr auto kPaired = ExchangeItemWidth::Paired64;

using test_support::convert;

// PhaseContext creation is not expected to fail here: value() throws if it does.
std::expected<MaterializedSchedule, ExchangeLoweringError> greedy(std::uint16_t tiles,
                                                                  std::span<const PendingTransfer> pending) {
  return materialize_greedy_schedule_impl(PhaseContext::create(pending, tiles).value(), ProofMode::AtEveryPlacement);
}

// ReadyTransfer's fields in order are ready, endpoint_work, destinations, issue_cycles, source and
// transfer, as model_greedy's entry builds them. Each case lets the first entry win on one key
// while the second wins on a later key, which proves the keys compare in that order.
TEST(ReadyTransfer, PriorityLadder) {
  const ReadyTransfer base{100, 50, 2, 30, 7, 9};
  const auto with = [&](auto change) {
    ReadyTransfer r = base;
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    ReadyTransfer first;
    ReadyTransfer second;
  };
  const Case cases[] = {
      {"earlier ready", with([](auto& r) { r.ready = 99; }), base},
      {"earlier ready beats more work", with([](auto& r) { r.ready = 99; }),
       with([](auto& r) { r.endpoint_work = 1000; })},
      {"more endpoint work", with([](auto& r) { r.endpoint_work = 51; }), base},
      {"more endpoint work beats more destinations", with([](auto& r) { r.endpoint_work = 51; }),
       with([](auto& r) { r.destinations = 9; })},
      {"more destinations", with([](auto& r) { r.destinations = 3; }), base},
      {"more destinations beat more issue cycles", with([](auto& r) { r.destinations = 3; }),
       with([](auto& r) { r.issue_cycles = 900; })},
      {"more issue cycles", with([](auto& r) { r.issue_cycles = 31; }), base},
      {"more issue cycles beat a smaller source", with([](auto& r) { r.issue_cycles = 31; }),
       with([](auto& r) { r.source = 0; })},
      {"smaller source", with([](auto& r) { r.source = 6; }), base},
      {"smaller source beats a smaller index", with([](auto& r) { r.source = 6; }),
       with([](auto& r) { r.transfer = 0; })},
      {"smaller index", with([](auto& r) { r.transfer = 8; }), base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(has_priority_over(c.first, c.second));
    EXPECT_FALSE(has_priority_over(c.second, c.first));
  }
  // The comparison is strict: an entry never outranks an equal one.
  EXPECT_FALSE(has_priority_over(base, base));
}

TEST(ReadyTransfer, IssueCycles) {
  struct Case {
    std::uint32_t words;
    ExchangeItemWidth width;
    std::uint32_t expected;
  };
  // Word32 takes one cycle per word. Paired64 halves an even count (128 gives 64), but an odd
  // count stays at one cycle per word (129 gives 129). Zero words give zero cycles.
  for (const Case& c :
       {Case{5, kWord, 5}, Case{128, kPaired, 64}, Case{129, kPaired, 129}, Case{0, kWord, 0}, Case{0, kPaired, 0}}) {
    PendingTransfer t;
    t.words = c.words;
    t.width = c.width;
    EXPECT_EQ(issue_cycles(t), c.expected) << c.words;
  }
}

TEST(GreedySchedule, EmptyPhaseHasHorizonZero) {
  const auto schedule = greedy(4, {});
  ASSERT_TRUE(schedule.has_value());
  EXPECT_EQ(schedule->horizon, 0u);
  EXPECT_TRUE(schedule->order.empty());
  EXPECT_TRUE(schedule->placements.empty());
}

struct OrderCase {
  const char* name;
  std::uint16_t tiles;
  std::vector<ExchangeScheduleTransfer> transfers;
  std::vector<std::size_t> expected;
};

class GreedyOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(GreedyOrder, PlacesByPriority) {
  const OrderCase& c = GetParam();
  const auto pending = convert(c.tiles, c.transfers);
  const auto schedule = greedy(c.tiles, pending);
  ASSERT_TRUE(schedule.has_value()) << schedule.error().message();
  EXPECT_EQ(schedule->order, c.expected);
  // The horizon reported must match the last event cycle the builder recorded.
  EXPECT_EQ(schedule->horizon, schedule->builder.event_cycles());
}

INSTANTIATE_TEST_SUITE_P(
    Ladder, GreedyOrder,
    testing::Values(
        // Equal start and tile work, one destination and 8 words each.
        OrderCase{"smaller source", 4, {{2, {0x0}, {{3, 0x0}}, 8, kWord}, {0, {0x0}, {{1, 0x0}}, 8, kWord}}, {1, 0}},
        OrderCase{"smaller index", 4, {{0, {0x0}, {{1, 0x0}}, 8, kWord}, {0, {0x100}, {{2, 0x0}}, 8, kWord}}, {0, 1}},
        // Transfer 2 (ready only after 0) evens out the tile work: 32 each.
        OrderCase{
            "more issue cycles",
            4,
            {{0, {0x0}, {{1, 0x0}}, 8, kWord}, {2, {0x0}, {{3, 0x0}}, 16, kWord}, {1, {0x0}, {{0, 0x100}}, 8, kWord}},
            {1, 0, 2}},
        // Endpoint work 48 each; fewer issue cycles do not matter.
        OrderCase{"more destinations",
                  5,
                  {{0, {0x0}, {{1, 0x0}}, 24, kWord}, {2, {0x0}, {{3, 0x0}, {4, 0x0}}, 16, kWord}},
                  {1, 0}},
        OrderCase{"more endpoint work",
                  5,
                  {{0, {0x0}, {{1, 0x0}}, 30, kWord}, {2, {0x0}, {{3, 0x0}, {4, 0x0}}, 16, kWord}},
                  {0, 1}},
        // Transfer 1 outranks transfer 2 at the start, but once transfer 0
        // keeps tile 0 sending for hundreds of cycles, transfer 2 (idle tiles)
        // can start earlier.
        OrderCase{"busy source waits",
                  6,
                  {{0, {0x0}, {{1, 0x0}}, 470, kWord},
                   {0, {0x4000}, {{2, 0x0}}, 200, kWord},
                   {3, {0x0}, {{4, 0x0}}, 8, kWord}},
                  {0, 2, 1}},
        // Transfers 0 to 2 share their endpoints and are placed in their
        // group's order (more issue cycles, then index); transfer 3 slips in
        // while tile 0 is busy.
        OrderCase{"ready group",
                  4,
                  {{0, {0x0}, {{1, 0x0}}, 8, kWord},
                   {0, {0x100}, {{1, 0x100}}, 64, kWord},
                   {0, {0x200}, {{1, 0x200}}, 64, kWord},
                   {2, {0x0}, {{3, 0x0}}, 4, kWord}},
                  {1, 3, 2, 0}},
        // Transfer 1 outranks transfer 0 but overwrites what transfer 0 sends,
        // so it enters the heap only once transfer 0 is placed.
        OrderCase{"dependency", 4, {{1, {0x0}, {{2, 0x0}}, 8, kWord}, {0, {0x0}, {{1, 0x0}}, 64, kWord}}, {0, 1}}),
    [](const testing::TestParamInfo<OrderCase>& param) {
      // Parameterized test names may not contain spaces, so each becomes an underscore.
      std::string name = param.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// Endpoint work is the sum of the work on the tiles a transfer touches: 8+24=32 for transfer 0,
// and 24+40=64 for both others. With no multicast in the phase, placing transfers never lowers it.
TEST(TransferScheduler, EndpointWorkStaysFixedWithoutMulticasts) {
  const std::uint16_t tiles = 4;
  const auto pending = convert(
      tiles,
      {{0, {0x0}, {{1, 0x0}}, 8, kWord}, {1, {0x100}, {{2, 0x0}}, 16, kWord}, {2, {0x200}, {{3, 0x0}}, 24, kWord}});
  const auto context = PhaseContext::create(pending, tiles).value();
  MaterializedSchedule schedule = MaterializedSchedule::create(tiles, pending, ProofMode::AtEveryPlacement);
  TransferScheduler scheduler(context);
  std::vector<ReadyTransfer> before;
  for (std::size_t x = 0; x < pending.size(); ++x) before.push_back(scheduler.push_ready(x));
  // Tile work: 8, 24, 40, 24.
  EXPECT_EQ(before[0].endpoint_work, 32u);
  EXPECT_EQ(before[1].endpoint_work, 64u);
  EXPECT_EQ(before[2].endpoint_work, 64u);
  ASSERT_TRUE(scheduler.run(schedule));
  for (std::size_t x = 0; x < pending.size(); ++x) {
    EXPECT_EQ(scheduler.push_ready(x).endpoint_work, before[x].endpoint_work);
    // A refresh recomputes the start but keeps the stored endpoint work.
    ReadyTransfer entry = before[x];
    entry.endpoint_work = 12345;
    // After the run the tiles are busy, so the refresh moves ready past 0 and reports a change. A
    // second refresh finds the entry current and reports none.
    EXPECT_TRUE(scheduler.refresh(entry, schedule));
    EXPECT_EQ(entry.endpoint_work, 12345u);
    EXPECT_GT(entry.ready, 0u);
    EXPECT_FALSE(scheduler.refresh(entry, schedule));
  }
}

// Transfer 0 touches tiles 0, 1 and 2 (8+24+8=40), and transfer 1 touches tiles 3 and 1
// (16+24=40). With a multicast present, each placement takes its issue cycles off its tiles' work,
// so after both (tile 1: 24-8-16) every tile is at 0.
TEST(TransferScheduler, EndpointWorkShrinksAsMulticastPhasesArePlaced) {
  const std::uint16_t tiles = 4;
  const auto pending =
      convert(tiles, {{0, {0x0}, {{1, 0x0}, {2, 0x0}}, 8, kWord}, {3, {0x0}, {{1, 0x100}}, 16, kWord}});
  const auto context = PhaseContext::create(pending, tiles).value();
  MaterializedSchedule schedule = MaterializedSchedule::create(tiles, pending, ProofMode::AtEveryPlacement);
  TransferScheduler scheduler(context);
  // Tile work: 8, 24, 8, 16.
  EXPECT_EQ(scheduler.push_ready(0).endpoint_work, 40u);
  EXPECT_EQ(scheduler.push_ready(1).endpoint_work, 40u);
  ASSERT_TRUE(scheduler.run(schedule));
  for (std::size_t x = 0; x < pending.size(); ++x) {
    EXPECT_EQ(scheduler.push_ready(x).endpoint_work, 0u);
    ReadyTransfer entry = scheduler.push_ready(x);
    entry.endpoint_work = 12345;
    EXPECT_TRUE(scheduler.refresh(entry, schedule));
    // With a multicast, refresh overwrites the stored endpoint work with the recomputed 0.
    EXPECT_EQ(entry.endpoint_work, 0u);
  }
}

// ---------------------------------------------------------------------------
// Linear-scan model: the same rules with the heap replaced by a search for
// the best entry, so that heap maintenance errors show up as different orders.

struct ModelRun {
  std::vector<std::size_t> order;
  std::size_t rebuilds = 0;
};

// Mirrors the scheduler with plain vectors. heads holds the ready entries, and best() scans them
// for the winner. A winner whose stored fields are stale is refreshed and the choice is made
// again. Placing a transfer updates tile work, its group's next head and its successors'
// readiness. run.order is compared with the real scheduler's order.
ModelRun model_greedy(const PhaseContext& context, ProofMode proof) {
  const SchedulingProblem& problem = context.problem();
  const auto pending = problem.pending();
  const std::size_t n = pending.size();
  MaterializedSchedule schedule = MaterializedSchedule::create(problem.tile_count(), pending, proof);
  std::vector<TileFrontier> frontier(problem.tile_count());
  // A copy, because placements decrease it when the phase has a multicast.
  std::vector<std::uint64_t> tile_work(problem.tile_work().begin(), problem.tile_work().end());
  std::vector<std::size_t> remaining(n);
  // Latest finish among placed predecessors: the earliest a transfer may start.
  std::vector<std::uint32_t> dependency_ready(n, 0);
  bool multicast = false;
  for (std::size_t x = 0; x < n; ++x) {
    remaining[x] = problem.predecessors(x).size();
    multicast = multicast || pending[x].destinations.size() >= 2;
  }
  const auto work = [&](std::size_t x) {
    std::uint64_t w = 0;
    for (const std::uint16_t t : pending[x].tiles()) w += tile_work[t];
    return w;
  };
  const auto entry = [&](std::size_t x) {
    return ReadyTransfer{dependency_ready[x],      work(x),           pending[x].destinations.size(),
                         issue_cycles(pending[x]), pending[x].source, x};
  };
  // Recomputes the start as the latest of dependency readiness, the source's (and any partner's)
  // send readiness and each destination's receive readiness. Endpoint work is recomputed only when
  // the phase has a multicast, as the scheduler does.
  const auto current = [&](const ReadyTransfer& e) {
    const PendingTransfer& t = pending[e.transfer];
    std::uint32_t r = std::max(dependency_ready[e.transfer], schedule.tile_ready[t.source].send_ready);
    if (t.partner) r = std::max(r, schedule.tile_ready[*t.partner].send_ready);
    for (const PendingDestination& d : t.destinations) r = std::max(r, schedule.tile_ready[d.tile].receive_ready);
    ReadyTransfer fresh = e;
    fresh.ready = r;
    if (multicast) fresh.endpoint_work = work(e.transfer);
    return fresh;
  };
  // Scans linearly; a later entry replaces the current best only by strictly outranking it.
  const auto best = [](const std::vector<ReadyTransfer>& entries) {
    std::size_t at = 0;
    for (std::size_t i = 1; i < entries.size(); ++i)
      if (has_priority_over(entries[i], entries[at])) at = i;
    return at;
  };

  // Groups of initially ready transfers with identical endpoints.
  std::map<std::vector<int>, std::size_t> keys;
  std::vector<std::vector<ReadyTransfer>> groups;
  std::vector<std::optional<std::size_t>> group_of(n);
  for (std::size_t x = 0; x < n; ++x) {
    if (remaining[x] != 0) continue;
    // Key is source, partner (or -1) and destination tiles in order. Only transfers ready at the
    // start are grouped. Ones freed later enter heads on their own, with no group.
    std::vector<int> key{pending[x].source, pending[x].partner ? int{*pending[x].partner} : -1};
    for (const PendingDestination& d : pending[x].destinations) key.push_back(d.tile);
    const auto [it, inserted] = keys.try_emplace(key, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(entry(x));
    group_of[x] = it->second;
  }
  std::vector<ReadyTransfer> heads;
  // Only each group's best entry competes; the others wait until it is placed.
  for (const auto& group : groups) heads.push_back(group[best(group)]);

  ModelRun run;
  std::size_t stale = 0;
  while (!heads.empty()) {
    const std::size_t top = best(heads);
    const ReadyTransfer fresh = current(heads[top]);
    if (fresh != heads[top]) {
      ++stale;
      // With at least 128 heads, a full refresh happens once the stale count times floor(log2
      // heads) reaches the head count. For example, with 200 heads that is 7 × 29 = 203 ≥ 200 at
      // the 29th stale top. Otherwise only the top is refreshed.
      if (heads.size() >= 128 && static_cast<std::size_t>(std::bit_width(heads.size()) - 1) * stale >= heads.size()) {
        for (ReadyTransfer& e : heads) e = current(e);
        ++run.rebuilds;
      } else {
        heads[top] = fresh;
      }
      // The refreshed entry may have lost its rank, so the best is searched again.
      continue;
    }
    const ReadyTransfer chosen = heads[top];
    heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(top));
    if (const auto g = group_of[chosen.transfer]) {
      auto& group = groups[*g];
      group.erase(group.begin() + static_cast<std::ptrdiff_t>(best(group)));
      if (!group.empty()) {
        // The group's next member takes over the placed entry's start. That start is stale once
        // the placement is made, so current() updates it before the member can be placed.
        ReadyTransfer next = group[best(group)];
        next.ready = chosen.ready;
        heads.push_back(next);
      }
    }
    const std::size_t x = chosen.transfer;
    // Failure to place ends the model early. The order comparison then fails along with this
    // expectation.
    const auto finish = schedule.append(context, x, dependency_ready[x], frontier);
    EXPECT_TRUE(finish.has_value());
    if (!finish) return run;
    stale = 0;
    run.order.push_back(x);
    if (multicast) {
      const std::uint32_t cycles = issue_cycles(pending[x]);
      // Work saturates at zero rather than wrapping below it.
      for (const std::uint16_t t : pending[x].tiles()) tile_work[t] = tile_work[t] > cycles ? tile_work[t] - cycles : 0;
    }
    for (const std::size_t s : problem.successors(x)) {
      dependency_ready[s] = std::max(dependency_ready[s], *finish);
      // A successor joins heads only when its last predecessor is placed, and it carries the
      // latest predecessor finish as its start.
      if (--remaining[s] == 0) heads.push_back(entry(s));
    }
  }
  return run;
}

/// Many initially ready transfers (so the heap is large), repeated endpoint
/// sets (ready groups), multicasts, and some transfers that forward what an
/// earlier one wrote (dependencies). Long payloads push refreshed starts
/// thousands of cycles ahead of the queue's current cycle.
std::vector<ExchangeScheduleTransfer> wide_phase(std::mt19937& rng, std::uint16_t tiles, std::size_t count,
                                                 std::uint32_t max_words = 32) {
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  std::vector<ExchangeScheduleTransfer> transfers;
  for (std::size_t i = 0; i < count; ++i) {
    ExchangeScheduleTransfer t;
    t.width = kWord;
    t.words = pick(1, max_words);
    // Destinations are 0x80 bytes apart, room for 32 Word32 words, so with the default max_words
    // no two transfers write the same bytes.
    const std::uint32_t destination = 0x10000 + static_cast<std::uint32_t>(i) * 0x80;
    if (!transfers.empty() && pick(0, 3) == 0) {
      // Same endpoints as an earlier transfer.
      const auto& earlier = transfers[pick(0, static_cast<std::uint32_t>(transfers.size() - 1))];
      t.source = earlier.source;
      for (const auto& d : earlier.destinations) t.destinations.push_back({d.tile, destination});
      t.source_addresses = {pick(0, 0xFFF) * 4};
    } else if (!transfers.empty() && pick(0, 1) == 0) {
      // Forward an earlier transfer's data from its first destination.
      const std::size_t j = pick(0, static_cast<std::uint32_t>(transfers.size() - 1));
      // Reads exactly what transfer j wrote on its first destination tile, with the same word
      // count, so it depends on j. The target is offset by 1 to tiles-1, so it is never the source
      // itself.
      t.source = transfers[j].destinations[0].tile;
      t.source_addresses = {transfers[j].destinations[0].address};
      t.words = transfers[j].words;
      const auto target = static_cast<std::uint16_t>((t.source + pick(1, tiles - 1)) % tiles);
      t.destinations = {{target, destination}};
    } else {
      t.source = static_cast<std::uint16_t>(pick(0, tiles - 1));
      t.source_addresses = {pick(0, 0xFFF) * 4};
      std::vector<std::uint16_t> others;
      for (std::uint16_t d = 0; d < tiles; ++d)
        if (d != t.source) others.push_back(d);
      std::shuffle(others.begin(), others.end(), rng);
      // One transfer in three fans out to 2 or 3 distinct tiles, the rest to one.
      const std::size_t fan = pick(0, 2) == 0 ? pick(2, 3) : 1;
      for (std::size_t k = 0; k < fan; ++k) t.destinations.push_back({others[k], destination});
    }
    transfers.push_back(std::move(t));
  }
  return transfers;
}

void expect_model_order(std::uint16_t tiles, std::span<const PendingTransfer> pending, ProofMode proof,
                        std::size_t& rebuilds) {
  // Each run in a context of its own, so that both build their routes.
  const auto schedule = materialize_greedy_schedule_impl(PhaseContext::create(pending, tiles).value(), proof);
  ASSERT_TRUE(schedule.has_value()) << schedule.error().message();
  const ModelRun model = model_greedy(PhaseContext::create(pending, tiles).value(), proof);
  EXPECT_EQ(schedule->order, model.order);
  EXPECT_EQ(schedule->order.size(), pending.size());
  rebuilds += model.rebuilds;
}

// The alignment retry runs the scheduler of the first run again; what the
// first run changed must not leak into the second.
TEST(GreedySchedule, ASchedulerRunsAgainFromThePhasesStart) {
  std::mt19937 rng(17);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 16, 60);
    const auto context = PhaseContext::create(phase.pending, phase.tile_count).value();
    TransferScheduler scheduler(context);
    for (const ProofMode first : {ProofMode::Deferred, ProofMode::AtEveryPlacement}) {
      // The same scheduler object runs twice, first under each proof mode, and its second run is
      // compared with a scheduler built fresh.
      const auto ran = materialize_greedy_schedule_impl(scheduler, context, first);
      ASSERT_TRUE(ran.has_value()) << ran.error().message();
      const auto again = materialize_greedy_schedule_impl(scheduler, context, ProofMode::AtEveryPlacement);
      const auto fresh = materialize_greedy_schedule_impl(context, ProofMode::AtEveryPlacement);
      ASSERT_TRUE(again.has_value() && fresh.has_value());
      EXPECT_EQ(again->order, fresh->order);
      EXPECT_EQ(again->horizon, fresh->horizon);
    }
  }
}

// A perturbed priority still places every transfer once, after its
// predecessors; the same jitter gives the same schedule, and jitters do reach
// other orders than the plain greedy's.
TEST(GreedySchedule, JitteredPriorityPlacesValidRepeatableOtherOrders) {
  std::mt19937 rng(23);
  std::size_t differing = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 16, 60);
    const auto context = PhaseContext::create(phase.pending, phase.tile_count).value();
    const auto plain = materialize_greedy_schedule_impl(context, ProofMode::AtEveryPlacement);
    ASSERT_TRUE(plain.has_value());
    for (const std::uint32_t spread : {0u, 64u, 1023u}) {
      // The seed varies per round. Spread 0 is included, and only the total across rounds must
      // show a different order.
      const GreedyJitter jitter{0x5eed0000u + static_cast<std::uint64_t>(round), spread};
      TransferScheduler first(context, jitter), second(context, jitter);
      const auto a = materialize_greedy_schedule_impl(first, context, ProofMode::AtEveryPlacement);
      const auto b = materialize_greedy_schedule_impl(second, context, ProofMode::AtEveryPlacement);
      ASSERT_TRUE(a.has_value() && b.has_value());
      EXPECT_EQ(a->order, b->order);
      EXPECT_EQ(a->horizon, b->horizon);
      // Every transfer is placed once and after all its predecessors.
      EXPECT_TRUE(test_support::is_topological_permutation(context.problem(), a->order));
      differing += a->order != plain->order;
    }
  }
  EXPECT_GT(differing, 0u);
}

TEST(GreedySchedule, AgreesWithALinearScanModelOnGeneratedPhases) {
  std::mt19937 rng(99);
  std::size_t rebuilds = 0;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 16, 60);
    expect_model_order(phase.tile_count, phase.pending, ProofMode::AtEveryPlacement, rebuilds);
  }
  // Phases of 400 transfers on 40 tiles give more than 128 initial heads, the size at which full
  // rebuilds can happen.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::uint16_t tiles = 40;
    const auto pending = convert(tiles, wide_phase(rng, tiles, 400));
    expect_model_order(tiles, pending, ProofMode::Deferred, rebuilds);
  }
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::uint16_t tiles = 24;
    // Payloads up to 4148 words push refreshed starts far past the current cycle.
    const auto pending = convert(tiles, wide_phase(rng, tiles, 160, 4148));
    expect_model_order(tiles, pending, ProofMode::Deferred, rebuilds);
  }
  // The wide phases are large enough for stale tops to force heap rebuilds.
  EXPECT_GT(rebuilds, 0u);
}

}  // namespace
