// Memory hazard histories against a brute-force overlap model.
#include "kel_codegen/exchange/hazards/MemoryHistory.h"
#include "kel_codegen/exchange/hazards/TileMemoryTable.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using kel_codegen::exchange::ExchangeMemoryElement;
using kel_codegen::exchange::hazards::Interval;
using kel_codegen::exchange::hazards::MemoryHistory;
using kel_codegen::exchange::hazards::TileMemoryTable;

// Two elements that differ in both fields; each element's intervals are kept apart, so a query on
// one never sees the other's records.
const ExchangeMemoryElement kE{false, 3};
const ExchangeMemoryElement kF{true, 0};

TEST(MemoryHistory, EmptyHistoryOrElementListHasNoConflict) {
  MemoryHistory history;
  EXPECT_EQ(history.conflict_end(std::span(&kE, 1), 0, 100), std::nullopt);
  history.record(std::span(&kE, 1), 0, 100);
  EXPECT_EQ(history.conflict_end({}, 0, 100), std::nullopt);
}

TEST(MemoryHistory, OverlapIsHalfOpen) {
  MemoryHistory history;
  history.record(std::span(&kE, 1), 10, 20);
  // Recorded [10, 20) overlaps query [19, 25) because 19 < 20, so the conflict ends at 20.
  // Endpoints that only touch, at 20 or at 10, do not overlap.
  EXPECT_EQ(history.conflict_end(std::span(&kE, 1), 19, 25), 20u);
  EXPECT_EQ(history.conflict_end(std::span(&kE, 1), 20, 25), std::nullopt);
  EXPECT_EQ(history.conflict_end(std::span(&kE, 1), 5, 10), std::nullopt);
  EXPECT_EQ(history.conflict_end(std::span(&kF, 1), 12, 15), std::nullopt);
}

TEST(MemoryHistory, RunningEndCoversShorterLaterIntervals) {
  MemoryHistory history;
  history.record(std::span(&kE, 1), 0, 100);
  history.record(std::span(&kE, 1), 5, 8);
  const auto intervals = history.intervals(kE);
  ASSERT_EQ(intervals.size(), 2u);
  // The third field is the running end: [5, 8) is listed after [0, 100), so it carries 100.
  EXPECT_EQ(intervals[1], (Interval{5, 8, 100}));
  // Query [50, 60) misses [5, 8) itself, but the running end 100 shows that [0, 100) still covers
  // it.
  EXPECT_EQ(history.conflict_end(std::span(&kE, 1), 50, 60), 100u);
}

TEST(MemoryHistory, EqualStartsKeepInsertionOrderAndLatestEndWinsAcrossElements) {
  MemoryHistory history;
  const ExchangeMemoryElement both[] = {kE, kF};
  // Recording both elements at once gives each of them [10, 30). kF then gets [10, 50), with the
  // same start, listed after it.
  history.record(both, 10, 30);
  history.record(std::span(&kF, 1), 10, 50);
  const auto f = history.intervals(kF);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], (Interval{10, 30, 30}));
  EXPECT_EQ(f[1], (Interval{10, 50, 50}));
  // The conflict ends at 30 against kE and at 50 against kF; the latest end over the listed
  // elements wins.
  EXPECT_EQ(history.conflict_end(both, 29, 31), 50u);
}

TEST(MemoryHistory, AgreesWithBruteForce) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    MemoryHistory history;
    std::vector<std::pair<ExchangeMemoryElement, Interval>> recorded;
    for (int step = 0; step < 40; ++step) {
      // With only six distinct elements, records and queries often hit the same element. The end
      // can equal the start, which gives empty intervals.
      const ExchangeMemoryElement element{static_cast<bool>(rng() % 2), static_cast<std::uint32_t>(rng() % 3)};
      const std::uint32_t start = rng() % 200;
      const std::uint32_t end = start + rng() % 30;
      if (rng() % 2) {
        history.record(std::span(&element, 1), start, end);
        recorded.push_back({element, {start, end, 0}});
        continue;
      }
      std::optional<std::uint32_t> expected;
      // A conflict needs some interval of the same element that starts before the query end. The
      // answer is then the largest end among all such intervals, if it is past the query start.
      for (const auto& [e, interval] : recorded) {
        if (e != element || interval.start >= end) continue;
        // The running end over every interval of the list starting before `end`.
        std::uint32_t running = 0;
        for (const auto& [e2, i2] : recorded)
          if (e2 == element && i2.start < end) running = std::max(running, i2.end);
        if (running > start) expected = running;
        break;
      }
      EXPECT_EQ(history.conflict_end(std::span(&element, 1), start, end), expected);
    }
  }
}

// Histories on a table's shared block answer as standalone ones do, whether
// the table is fresh or reset after use, and when a tile records more than
// was counted for it.
TEST(TileMemoryTable, HistoriesOnTheBlockAgreeWithStandaloneOnesFreshReusedAndPastTheirRoom) {
  std::mt19937 rng(11);
  // Counts for tiles 0 to 2. Tile 0's writes and tile 1's reads get no room, and 60 random steps
  // over six histories can go past any of these counts.
  const std::vector<std::uint32_t> reads = {4, 0, 9};
  const std::vector<std::uint32_t> writes = {0, 3, 9};
  TileMemoryTable table;
  for (int round = 0; round < 4; ++round) {
    // The same table is reset each round, so later rounds run on a block that already held data.
    table.reset(reads, writes);
    ASSERT_EQ(table.size(), 3u);
    std::vector<MemoryHistory> alone(6);
    for (int step = 0; step < 60; ++step) {
      const std::size_t tile = rng() % 3;
      const bool write = rng() % 2 != 0;
      const ExchangeMemoryElement element{static_cast<bool>(rng() % 2), static_cast<std::uint32_t>(rng() % 3)};
      const std::uint32_t start = rng() % 200;
      const std::uint32_t end = start + rng() % 30;
      MemoryHistory& on_block = write ? table[tile].writes : table[tile].reads;
      MemoryHistory& standalone = alone[2 * tile + (write ? 1 : 0)];
      if (rng() % 2) {
        on_block.record(std::span(&element, 1), start, end);
        standalone.record(std::span(&element, 1), start, end);
      }
      // The check runs on every step, whether or not it recorded, so unchanged histories are
      // compared too.
      EXPECT_EQ(on_block.conflict_end(std::span(&element, 1), start, end),
                standalone.conflict_end(std::span(&element, 1), start, end));
      EXPECT_TRUE(std::ranges::equal(on_block.intervals(element), standalone.intervals(element)));
    }
  }
  // Moved, the histories keep their block.
  TileMemoryTable moved = std::move(table);
  // After clear, tile 2's reads list only the new record, as the expected size of 1 shows.
  moved.clear();
  moved[2].reads.record(std::span(&kE, 1), 1, 2);
  EXPECT_EQ(moved[2].reads.intervals(kE).size(), 1u);
}

}  // namespace
