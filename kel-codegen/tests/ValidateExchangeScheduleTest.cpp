// Validation of lowered phases: a hand-built valid phase passes, every broken
// rule is reported with its own text and in its fixed order, a naive
// all-pairs validator agrees on randomly perturbed phases, and phases lowered
// from generated problems pass.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "PhaseGenerator.h"
#include "kel_codegen/exchange/ExchangeMemoryElement.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_codegen/exchange/ValidateExchangeSchedule.h"
#include "kel_exchange/InstructionWord.h"
#include "kel_exchange/Topology.h"
#include "kel_exchange/diagnostic/PlanProgramDiagnostic.h"

namespace {

using namespace kel_codegen::exchange;
namespace ex = kel_exchange;
using Kind = ExchangeActivityKind;

// The phase id shared by the snapshot problem and the lowered phase in the hand-built cases. Every
// expected text names it as "phase 7".
constexpr std::uint32_t kPhase = 7;

/// A program that decodes to `horizon` cycles.
std::vector<std::uint32_t> program_of(std::uint32_t horizon) {
  // A return-only program decodes to 0 cycles. The case "decoded horizon 100 differs from 99"
  // relies on a delay of h followed by RETURN_WORD decoding to exactly h.
  if (horizon == 0) return {ex::RETURN_WORD};
  return {ex::delay_word(horizon), ex::RETURN_WORD};
}

// Holds the three arguments of validate_exchange_schedule. tile_count is stored separately from
// the arrays so that a mutation can make it disagree with their lengths.
struct Case {
  std::uint16_t tile_count = 0;
  ExchangeScheduleProblem problem;
  PhysicalExchangePhase phase;

  std::expected<void, ExchangeLoweringError> validate() const {
    // A passing validation returns an empty expected. A failing one returns the first broken rule
    // as an ExchangeLoweringError.
    return validate_exchange_schedule(tile_count, problem, phase);
  }
  /// Gives tile `t` a program and horizon of `horizon` cycles.
  void set_tile_horizon(std::size_t t, std::uint32_t horizon) {
    // The program and the declared horizon are set together. Changing only one of them trips the
    // decoded-horizon check.
    phase.programs[t] = program_of(horizon);
    phase.tile_horizons[t] = horizon;
  }
};

// Words, destination count and width come from the transfer, so a fresh activity always matches
// its transfer. Mutations change these fields afterwards.
ExchangeActivity activity(const ExchangeScheduleProblem& problem, Kind kind, std::uint32_t transfer,
                          std::uint32_t start, std::uint32_t end, std::uint32_t memory_end, std::uint32_t address) {
  const ExchangeScheduleTransfer& t = problem.transfers[transfer];
  return ExchangeActivity{.transfer = transfer,
                          .start = start,
                          .end = end,
                          .memory_end = memory_end,
                          .address = address,
                          .words = t.words,
                          .destinations = static_cast<std::uint16_t>(t.destinations.size()),
                          .kind = kind,
                          .width = t.width};
}

// Five tiles, three transfers:
//   0: Word32 multicast 0 -> {1, 2}, two Repeat iterations (0x1000, 0x6000);
//   1: Paired64 from 2 (partner 3) -> {0, 1};
//   2: Word32 0 -> 2, its send touching transfer 0's send on tile 0.
// Tile 4 takes no part. Tile 0's activities are out of start order on purpose.
Case valid_case() {
  // Paired64 bus time is half the word count, so transfer 1's 128 words take 64 cycles: send
  // 28..92, receives 30..94. Word32 transfers take one cycle per word: transfer 0 runs 10..20 and
  // transfer 2 runs 20..30. Receives start two cycles after their send.
  Case c;
  c.tile_count = 5;
  c.problem.phase = kPhase;
  c.problem.transfers = {
      {.source = 0,
       .source_addresses = {0x1000, 0x6000},
       .destinations = {{1, 0x100}, {2, 0x200}},
       .words = 8,
       .width = ExchangeItemWidth::Word32},
      {.source = 2,
       .source_addresses = {0x8000},
       .destinations = {{0, 0x4000}, {1, 0x4000}},
       .words = 128,
       .width = ExchangeItemWidth::Paired64},
      {.source = 0,
       .source_addresses = {0x3000},
       .destinations = {{2, 0x300}},
       .words = 10,
       .width = ExchangeItemWidth::Word32},
  };
  const auto& p = c.problem;
  auto& phase = c.phase;
  phase.phase = kPhase;
  // Tile 3 has only a partner-busy record but must still be active, because it lends its transmit
  // path to tile 2. Tile 4 is inactive and has horizon 0.
  phase.active = {true, true, true, true, false};
  phase.incoming_bases = {0x4000, 0x100, 0x200, 0, 0};
  // Tile 0's send of transfer 2 starts at 20, exactly where transfer 0's send ends. Tile 3's hold
  // runs from the paired send's start to its memory end, 28..94.
  phase.activities = {
      {activity(p, Kind::Send, 2, 20, 30, 30, 0x3000), activity(p, Kind::Send, 0, 10, 20, 20, 0x1000),
       activity(p, Kind::Receive, 1, 30, 94, 96, 0x4000)},
      {activity(p, Kind::Receive, 0, 12, 20, 22, 0x100), activity(p, Kind::Receive, 1, 30, 94, 96, 0x4000)},
      {activity(p, Kind::Receive, 0, 12, 20, 22, 0x200), activity(p, Kind::Receive, 2, 22, 32, 34, 0x300),
       activity(p, Kind::Send, 1, 28, 92, 94, 0x8000)},
      {activity(p, Kind::PartnerBusy, 1, 28, 94, 94, 0x8000)},
      {},
  };
  // Every tile gets an empty patch list, program and horizon, so each array's length equals
  // tile_count.
  phase.repeat_patches.resize(5);
  phase.programs.resize(5);
  phase.tile_horizons.resize(5);
  // Tiles 0 to 3 get horizon 100, which covers the largest memory end, 96. The phase horizon must
  // equal the maximum tile horizon.
  for (std::size_t t = 0; t < 4; ++t) c.set_tile_horizon(t, 100);
  c.set_tile_horizon(4, 0);
  phase.horizon = 100;
  return c;
}

TEST(ValidateExchangeSchedule, HandBuiltPhasePasses) {
  const Case c = valid_case();
  const auto result = c.validate();
  EXPECT_TRUE(result.has_value()) << result.error().message();
}

TEST(ValidateExchangeSchedule, FailuresDisplayAsInvariants) {
  Case c = valid_case();
  // message() adds the "exchange-schedule invariant failed: " prefix. The mutation test compares
  // text(), which lacks it.
  c.phase.horizon = 99;
  const auto result = c.validate();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "exchange-schedule invariant failed: phase 7 horizon 99 differs from maximum tile horizon 100");
}

// A named change to valid_case and the first failure it must cause.
struct Mutation {
  const char* name;
  std::function<void(Case&)> apply;
  std::string message;  ///< the Invariant text; empty when the phase must still pass
};

std::vector<ExchangeActivity>& on(Case& c, std::size_t tile) { return c.phase.activities[tile]; }

// Finds the activity of `kind` for `transfer` on `tile`.
ExchangeActivity& find(Case& c, std::size_t tile, Kind kind, std::uint32_t transfer) {
  // Returns the first matching activity.
  for (ExchangeActivity& a : c.phase.activities[tile])
    if (a.kind == kind && a.transfer == transfer) return a;
  // On a miss the test records a failure but still hands back a reference, a function-local
  // static, so the mutation can run to its end.
  ADD_FAILURE() << "no such activity";
  static ExchangeActivity none;
  return none;
}

// Removes the activity of `kind` for `transfer` from `tile`.
void remove(Case& c, std::size_t tile, Kind kind, std::uint32_t transfer) {
  // Erases every activity of that kind and transfer, not just the first.
  std::erase_if(c.phase.activities[tile],
                [&](const ExchangeActivity& a) { return a.kind == kind && a.transfer == transfer; });
}

const std::vector<Mutation>& mutations() {
  // The table runs in the validator's check order. Several entries break two rules at once to show
  // which one is reported first.
  static const std::vector<Mutation> table = {
      // 1: the phase id comes before any length.
      {"phase id before lengths",
       [](Case& c) {
         // Both the phase id and the programs length are wrong; the id is reported.
         c.phase.phase = 8;
         c.phase.programs.pop_back();
       },
       "phase id 8 differs from snapshot phase 7"},
      // 2: lengths, in their fixed order.
      {"short active", [](Case& c) { c.phase.active.pop_back(); }, "phase 7 has 4 active entries for 5 tiles"},
      {"programs named before activities",
       [](Case& c) {
         // Programs are listed before activities among the lengths, so the short programs array is
         // named.
         c.phase.programs.pop_back();
         c.phase.activities.pop_back();
       },
       "phase 7 has 4 programs entries for 5 tiles"},
      {"long incoming bases", [](Case& c) { c.phase.incoming_bases.push_back(0); },
       "phase 7 has 6 incoming bases entries for 5 tiles"},
      {"short tile horizons", [](Case& c) { c.phase.tile_horizons.pop_back(); },
       "phase 7 has 4 tile horizons entries for 5 tiles"},
      {"short activities", [](Case& c) { c.phase.activities.pop_back(); },
       "phase 7 has 4 activities entries for 5 tiles"},
      {"short repeat patches", [](Case& c) { c.phase.repeat_patches.pop_back(); },
       "phase 7 has 4 repeat patches entries for 5 tiles"},
      {"tile count differs from every array", [](Case& c) { c.tile_count = 6; },
       "phase 7 has 5 active entries for 6 tiles"},
      // 3, 4.
      {"repeat patch",
       [](Case& c) {
         // A single patch on any tile, here the idle tile 4, is enough.
         c.phase.repeat_patches[4].push_back({0, {1}});
       },
       "standalone phase 7 unexpectedly contains repeat patches"},
      {"horizon above every tile", [](Case& c) { c.phase.horizon = 101; },
       "phase 7 horizon 101 differs from maximum tile horizon 100"},
      {"no tiles has maximum horizon 0",
       [](Case& c) {
         // An empty Case has tile_count 0 and empty arrays, so every length matches. The maximum
         // of no tile horizons is taken as 0.
         c = Case{};
         c.problem.phase = kPhase;
         c.phase.phase = kPhase;
         c.phase.horizon = 5;
       },
       "phase 7 horizon 5 differs from maximum tile horizon 0"},
      // 6.2, 6.3.
      {"declared horizon differs from the decoded one", [](Case& c) { c.phase.tile_horizons[1] = 99; },
       "phase 7 tile 1 decoded horizon 100 differs from 99"},
      {"tile with activities and horizon 0", [](Case& c) { c.set_tile_horizon(1, 0); },
       "phase 7 tile 1 has inconsistent active state"},
      {"inactive tile with a horizon", [](Case& c) { c.set_tile_horizon(4, 10); },
       "phase 7 tile 4 has inconsistent active state"},
      {"active tile marked inactive", [](Case& c) { c.phase.active[0] = false; },
       "phase 7 tile 0 has inconsistent active state"},
      {"idle tile marked active",
       [](Case& c) {
         c.phase.active[4] = true;
         c.set_tile_horizon(4, 10);
       },
       "phase 7 tile 4 has inconsistent active state"},
      {"partner-only tile must be active",
       [](Case& c) {
         // Tile 3 then has no activities but still lends to transfer 1's source. That makes being
         // inactive with horizon 0 inconsistent.
         remove(c, 3, Kind::PartnerBusy, 1);
         c.phase.active[3] = false;
         c.set_tile_horizon(3, 0);
       },
       "phase 7 tile 3 has inconsistent active state"},
      {"active partner-only tile passes the tile loop", [](Case& c) { remove(c, 3, Kind::PartnerBusy, 1); },
       "phase 7 transfer 1 has 0 partner-busy activities, expected 1"},
      // 6.4.1 to 6.4.3, in that order for one activity.
      {"start after end", [](Case& c) { find(c, 0, Kind::Send, 0).start = 21; },
       "phase 7 tile 0 transfer 0 has invalid cycle interval"},
      {"end after memory end", [](Case& c) { find(c, 1, Kind::Receive, 0).end = 23; },
       "phase 7 tile 1 transfer 0 has invalid cycle interval"},
      {"memory end after the tile horizon", [](Case& c) { find(c, 3, Kind::PartnerBusy, 1).memory_end = 101; },
       "phase 7 tile 3 transfer 1 has invalid cycle interval"},
      {"interval checked before the transfer index",
       [](Case& c) {
         // Both the index and the interval are bad, since start 93 is after end 92. The interval
         // is reported first.
         auto& a = find(c, 2, Kind::Send, 1);
         a.transfer = 9;
         a.start = 93;
       },
       "phase 7 tile 2 transfer 9 has invalid cycle interval"},
      {"missing transfer", [](Case& c) { find(c, 2, Kind::Send, 1).transfer = 3; },
       "phase 7 tile 2 references missing transfer 3"},
      {"wrong word count", [](Case& c) { find(c, 1, Kind::Receive, 1).words = 64; },
       "phase 7 tile 1 transfer 1 has wrong word count"},
      // 6.4.4.
      {"send from another tile",
       [](Case& c) {
         // The send moves to tile 1, which is not transfer 2's source tile 0.
         on(c, 1).push_back(find(c, 0, Kind::Send, 2));
         remove(c, 0, Kind::Send, 2);
       },
       "phase 7 transfer 2 has a mismatched send activity"},
      {"send at the second source address", [](Case& c) { find(c, 0, Kind::Send, 0).address = 0x6000; },
       "phase 7 transfer 0 has a mismatched send activity"},
      {"receive at another address", [](Case& c) { find(c, 1, Kind::Receive, 0).address = 0x104; },
       "phase 7 transfer 0 has an unexpected receive activity on tile 1"},
      {"receive on a tile that is no destination",
       [](Case& c) {
         // A copy of transfer 2's receive lands on tile 3, which is not among transfer 2's
         // destinations.
         ExchangeActivity a = find(c, 2, Kind::Receive, 2);
         on(c, 3).push_back(a);
       },
       "phase 7 transfer 2 has an unexpected receive activity on tile 3"},
      {"partner-busy record of a Word32 transfer",
       [](Case& c) {
         // Cycles 0..10 keep the interval valid, so the failure comes from the Word32 width.
         ExchangeActivity a = find(c, 0, Kind::Send, 0);
         a.kind = Kind::PartnerBusy;
         a.start = 0;
         a.end = a.memory_end = 10;
         on(c, 1).push_back(a);
       },
       "phase 7 transfer 0 has a mismatched partner-busy activity"},
      {"partner-busy record on a tile that is not the partner",
       [](Case& c) {
         // The hold moves to tile 1, which is not the partner of source tile 2.
         on(c, 1).push_back(find(c, 3, Kind::PartnerBusy, 1));
         remove(c, 3, Kind::PartnerBusy, 1);
       },
       "phase 7 transfer 1 has a mismatched partner-busy activity"},
      {"partner-busy record at another address", [](Case& c) { find(c, 3, Kind::PartnerBusy, 1).address = 0x8008; },
       "phase 7 transfer 1 has a mismatched partner-busy activity"},
      // 6.5: half-open bus intervals; Send before Receive.
      {"overlapping sends", [](Case& c) { find(c, 0, Kind::Send, 0).end = find(c, 0, Kind::Send, 0).memory_end = 21; },
       "phase 7 tile 0 has overlapping Send bus intervals"},
      {"overlapping receives", [](Case& c) { find(c, 2, Kind::Receive, 2).start = 19; },
       "phase 7 tile 2 has overlapping Receive bus intervals"},
      {"touching receives",
       [](Case& c) {
         // The receive of transfer 0 now ends at 22, where transfer 2's receive starts. Bus
         // intervals are half-open, so touching is allowed. memory_end moves too so that end ≤
         // memory_end holds.
         find(c, 2, Kind::Receive, 0).end = 22;
         find(c, 2, Kind::Receive, 0).memory_end = 22;
       },
       ""},
      {"send overlap named before receive overlap",
       [](Case& c) {
         // A Send overlap and a Receive overlap on different tiles: tile 0 is checked first, and
         // its Send overlap is reported.
         find(c, 0, Kind::Send, 0).end = find(c, 0, Kind::Send, 0).memory_end = 21;
         find(c, 2, Kind::Receive, 2).start = 19;
       },
       "phase 7 tile 0 has overlapping Send bus intervals"},
      {"a send inside another", [](Case& c) { find(c, 0, Kind::Send, 2).start = 12; },
       "phase 7 tile 0 has overlapping Send bus intervals"},
      {"partner hold may span a receive of the tile",
       [](Case& c) {
         // Transfer 1's partner hold on tile 3 spans a receive of tile 3.
         c.problem.transfers[2].destinations.push_back({3, 0x300});
         // The new receive on tile 3 (40..50) lies inside transfer 1's hold (28..94). The hold
         // check ignores receives.
         on(c, 3).push_back(activity(c.problem, Kind::Receive, 2, 40, 50, 52, 0x300));
       },
       ""},
      // 6.6: every Repeat iteration's source span counts.
      {"receive into the element of the second source iteration",
       [](Case& c) {
         // Starting at 15 puts the receive in time with both of tile 0's sends. The result then
         // depends only on the SRAM element comparison.
         c.problem.transfers[1].destinations[0].address = 0x5000;
         auto& r = find(c, 0, Kind::Receive, 1);
         r.address = 0x5000;
         r.start = 15;
       },
       "phase 7 tile 0 overlaps send/receive access to one SRAM element"},
      {"receive into another element",
       [](Case& c) {
         c.problem.transfers[1].destinations[0].address = 0x9000;
         auto& r = find(c, 0, Kind::Receive, 1);
         r.address = 0x9000;
         r.start = 15;
       },
       ""},
      {"receive into the element once the read has ended",
       [](Case& c) {
         // Start 20 equals send 0's memory end, which clears it. The pass also shows that 0x5000
         // shares no element with send 2's 0x3000, even though the two still overlap in time.
         c.problem.transfers[1].destinations[0].address = 0x5000;
         auto& r = find(c, 0, Kind::Receive, 1);
         r.address = 0x5000;
         r.start = 20;
       },
       ""},
      {"read held past the send end",
       [](Case& c) {
         c.problem.transfers[1].destinations[0].address = 0x5000;
         auto& r = find(c, 0, Kind::Receive, 1);
         r.address = 0x5000;
         r.start = 20;
         // The element check uses memory_end, not end. A read held to 21 reaches the receive that
         // starts at 20.
         find(c, 0, Kind::Send, 0).memory_end = 21;
       },
       "phase 7 tile 0 overlaps send/receive access to one SRAM element"},
      {"write held past the receive end",
       [](Case& c) {
         // Transfer 2's receive on tile 2 lies in the element transfer 1 reads.
         c.problem.transfers[2].destinations[0].address = 0x8100;
         // The receive of transfer 2 lands at 0x8100, inside what transfer 1 reads from 0x8000.
         find(c, 2, Kind::Receive, 2).address = 0x8100;
         auto& s = find(c, 2, Kind::Send, 1);
         // The send now starts at 33. That is inside the receive's write hold, which ends at 34
         // although its bus time ends at 32.
         s.start = 33;
         s.end = 92;
         s.memory_end = 94;
         // The partner hold moves with the send so that only the SRAM rule breaks.
         find(c, 3, Kind::PartnerBusy, 1).start = 33;
         find(c, 2, Kind::Receive, 2).memory_end = 34;
       },
       "phase 7 tile 2 overlaps send/receive access to one SRAM element"},
      // 6.7.
      {"local send inside a partner hold",
       [](Case& c) {
         // Transfer 2's source becomes tile 3, the tile lending to transfer 1. Its send at 85..95
         // then overlaps the hold at 28..94.
         c.problem.transfers[2].source = 3;
         ExchangeActivity s = find(c, 0, Kind::Send, 2);
         remove(c, 0, Kind::Send, 2);
         s.start = 85;
         s.end = s.memory_end = 95;
         on(c, 3).push_back(s);
       },
       "phase 7 tile 3 overlaps borrowed and local transmit intervals"},
      {"local send touching a partner hold",
       [](Case& c) {
         // A send at 18..28 ends where the hold starts, and the half-open intervals touch without
         // overlapping.
         c.problem.transfers[2].source = 3;
         ExchangeActivity s = find(c, 0, Kind::Send, 2);
         remove(c, 0, Kind::Send, 2);
         s.start = 18;
         s.end = s.memory_end = 28;
         on(c, 3).push_back(s);
       },
       ""},
      // 7 to 9.
      {"missing send", [](Case& c) { remove(c, 0, Kind::Send, 2); }, "phase 7 transfer 2 has 0 send activities"},
      {"two sends",
       [](Case& c) {
         // A second send of transfer 0 at 0..10 precedes the first, so only the send count breaks.
         ExchangeActivity s = find(c, 0, Kind::Send, 0);
         s.start = 0;
         s.end = s.memory_end = 10;
         on(c, 0).push_back(s);
       },
       "phase 7 transfer 0 has 2 send activities"},
      {"send counts before partner-busy counts",
       [](Case& c) {
         // Send counts for every transfer are checked before any partner-busy count.
         remove(c, 0, Kind::Send, 2);
         remove(c, 3, Kind::PartnerBusy, 1);
       },
       "phase 7 transfer 2 has 0 send activities"},
      {"two partner holds of one transfer", [](Case& c) { on(c, 3).push_back(find(c, 3, Kind::PartnerBusy, 1)); },
       "phase 7 transfer 1 has 2 partner-busy activities, expected 1"},
      {"multicast destination without its receive", [](Case& c) { remove(c, 2, Kind::Receive, 0); },
       "phase 7 transfer 0 does not have exactly one activity per destination"},
      {"destination received twice",
       [](Case& c) {
         // The duplicate receive at 0..8 comes before the existing 12..20, so no bus overlap hides
         // the count failure.
         ExchangeActivity r = find(c, 1, Kind::Receive, 0);
         r.start = 0;
         r.end = 8;
         r.memory_end = 10;
         on(c, 1).push_back(r);
       },
       "phase 7 transfer 0 does not have exactly one activity per destination"},
      {"a receive counts for the first equal destination only",
       [](Case& c) {
         // The one receive matches only the first of two equal destinations. The second
         // destination is left with zero receives.
         c.problem.transfers[2].destinations.push_back({2, 0x300});
       },
       "phase 7 transfer 2 does not have exactly one activity per destination"},
      {"receive counts come last",
       [](Case& c) {
         // Both a receive and the hold count are wrong. Partner-busy counts come before receive
         // counts.
         remove(c, 2, Kind::Receive, 0);
         on(c, 3).push_back(find(c, 3, Kind::PartnerBusy, 1));
       },
       "phase 7 transfer 1 has 2 partner-busy activities, expected 1"},
  };
  return table;
}

TEST(ValidateExchangeSchedule, EachMutationFailsWithItsOwnText) {
  // Each mutation starts from a fresh valid_case. An empty message means the changed phase must
  // still pass.
  for (const Mutation& m : mutations()) {
    SCOPED_TRACE(m.name);
    Case c = valid_case();
    m.apply(c);
    const auto result = c.validate();
    if (m.message.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    // Only invariant failures are expected here. debug() gives the full error if the kind differs.
    EXPECT_EQ(result.error().kind(), ExchangeLoweringError::Kind::Invariant) << result.error().debug();
    EXPECT_EQ(result.error().text(), m.message);
  }
}

TEST(ValidateExchangeSchedule, PartnerHoldsOfTwoTransfersMustNotOverlap) {
  // A second paired transfer from tile 2, sent right after the first: the
  // sends touch, but the first partner hold runs two cycles past its send.
  Case c = valid_case();
  auto& transfers = c.problem.transfers;
  // A second 128-word paired send from tile 2, also lending tile 3 and taking 64 cycles.
  transfers.push_back({.source = 2,
                       .source_addresses = {0xA000},
                       .destinations = {{1, 0x8000}},
                       .words = 128,
                       .width = ExchangeItemWidth::Paired64});
  // The send runs 92..156 with memory end 158. It starts where transfer 1's send ends, so the
  // sends on tile 2 touch.
  on(c, 1).push_back(activity(c.problem, Kind::Receive, 3, 94, 158, 160, 0x8000));
  on(c, 2).push_back(activity(c.problem, Kind::Send, 3, 92, 156, 158, 0xA000));
  // The new hold starts at 92, but transfer 1's hold on tile 3 lasts until 94. The two overlap,
  // which the hold check reports.
  on(c, 3).push_back(activity(c.problem, Kind::PartnerBusy, 3, 92, 158, 158, 0xA000));
  for (std::size_t t = 0; t < 4; ++t) c.set_tile_horizon(t, 160);
  c.phase.horizon = 160;

  const auto overlapping = c.validate();
  ASSERT_FALSE(overlapping.has_value());
  EXPECT_EQ(overlapping.error().text(), "phase 7 tile 3 overlaps borrowed and local transmit intervals");

  // Starting at 94 makes the holds touch, not overlap. The send on tile 2 still clears transfer
  // 1's send, which ends at 92.
  find(c, 2, Kind::Send, 3).start = 94;
  find(c, 3, Kind::PartnerBusy, 3).start = 94;
  const auto touching = c.validate();
  EXPECT_TRUE(touching.has_value()) << touching.error().message();
}

TEST(ValidateExchangeSchedule, ExchangeLayerFailuresPassThrough) {
  // A partner look-up off the R817 board fails before any program is decoded.
  Case off_board = valid_case();
  // kR817Tiles is one past the board's last tile, so the partner lookup for transfer 1 fails.
  off_board.problem.transfers[1].source = ex::Topology::kR817Tiles;
  off_board.phase.programs[0] = {0xF0000000};
  const auto lookup = off_board.validate();
  ASSERT_FALSE(lookup.has_value());
  // exchange_error() returns the exchange-layer error as produced, here the tile error for the
  // out-of-range index.
  EXPECT_EQ(lookup.error().exchange_error(), ex::ExchangeError::tile(ex::Topology::kR817Tiles));

  // A paired send without its second word cannot be decoded.
  Case truncated = valid_case();
  // The delay word still gives 100 cycles; only the trailing send word is cut short.
  truncated.phase.programs[1] = {ex::delay_word(100), 0xF0000000};
  const auto decoding = truncated.validate();
  ASSERT_FALSE(decoding.has_value());
  EXPECT_EQ(decoding.error().exchange_error(),
            ex::ExchangeError::schedule(ex::ScheduleReason::TruncatedSendpicpPayload));
  // The validator must report exactly the error the decoder gives for the same words.
  const auto expected =
      ex::diagnostic::diagnose_plan_program(std::span<const std::uint32_t>(truncated.phase.programs[1]));
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(decoding.error().exchange_error(), expected.error());
}

TEST(ValidateExchangeSchedule, OddTileCountLeavesTheLastPartnerOffThePhase) {
  // Tile 4 pairs with tile 5, which is not a tile of the phase.
  Case c = valid_case();
  // Tile 4 sends a paired transfer. In a 5-tile phase there is no tile 5 to carry its partner
  // hold.
  c.problem.transfers.push_back({.source = 4,
                                 .source_addresses = {0x0},
                                 .destinations = {{0, 0x9000}},
                                 .words = 128,
                                 .width = ExchangeItemWidth::Paired64});
  // The new send runs 0..64 and the new receive 0..8. This keeps both clear of tile 0's existing
  // activities, so the count is the first failure.
  on(c, 4).push_back(activity(c.problem, Kind::Send, 3, 0, 64, 66, 0x0));
  on(c, 0).push_back(activity(c.problem, Kind::Receive, 3, 0, 8, 9, 0x9000));
  c.phase.active[4] = true;
  // Tile 4 must be active with a horizon now that it has a send.
  c.set_tile_horizon(4, 100);
  const auto result = c.validate();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "phase 7 transfer 3 has 0 partner-busy activities, expected 1");
}

TEST(ValidateExchangeSchedule, BroadcastReceivesAreMatchedByTileAndAddress) {
  // Enough destinations to take the sorted look-up; some tiles are listed
  // twice at different addresses.
  Case c;
  c.tile_count = 40;
  c.problem.phase = kPhase;
  ExchangeScheduleTransfer broadcast{.source = 0, .source_addresses = {0x0}, .destinations = {}, .words = 4};
  // Tiles 39 down to 1 each get one destination at 0x400 times the tile. For example, tile 7 is at
  // 0x1C00.
  for (std::uint16_t t = 39; t >= 1; --t) broadcast.destinations.push_back({t, 0x400u * t});
  // Tiles 5 to 9 appear a second time at 0x100. The receive lookup must therefore match on address
  // as well as tile.
  for (std::uint16_t t = 5; t <= 9; ++t) broadcast.destinations.push_back({t, 0x100u});
  c.problem.transfers.push_back(broadcast);
  auto& phase = c.phase;
  phase.phase = kPhase;
  phase.active.assign(40, true);
  phase.incoming_bases.assign(40, 0);
  phase.activities.resize(40);
  phase.repeat_patches.resize(40);
  phase.programs.resize(40);
  phase.tile_horizons.resize(40);
  for (std::size_t t = 0; t < 40; ++t) c.set_tile_horizon(t, 30);
  phase.horizon = 30;
  on(c, 0).push_back(activity(c.problem, Kind::Send, 0, 0, 4, 5, 0x0));
  // Each receive is inserted at the front, so on tiles 5 to 9 the 0x100 receive comes first. It
  // runs at 10..14, clear of the other one at 2..6.
  for (const auto& d : broadcast.destinations)
    on(c, d.tile).insert(on(c, d.tile).begin(),
                         activity(c.problem, Kind::Receive, 0, d.address == 0x100 ? 10 : 2, d.address == 0x100 ? 14 : 6,
                                  d.address == 0x100 ? 15 : 7, d.address));
  const auto result = c.validate();
  EXPECT_TRUE(result.has_value()) << result.error().message();

  // Tile 7's front receive is the 0x100 one. At 0x104 it matches no destination.
  on(c, 7).front().address = 0x104;
  const auto wrong = c.validate();
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "phase 7 transfer 0 has an unexpected receive activity on tile 7");

  on(c, 7).front().address = 0x100;
  // The copy runs at 20..24, clear of both other receives. Only the per-destination count breaks.
  on(c, 7).push_back(on(c, 7).front());
  on(c, 7).back().start = 20;
  on(c, 7).back().end = 24;
  on(c, 7).back().memory_end = 25;
  const auto twice = c.validate();
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "phase 7 transfer 0 does not have exactly one activity per destination");
}

// ---------------------------------------------------------------------------
// A naive validator: every rule checked literally, all pairs compared.

std::expected<void, ExchangeLoweringError> reference_validate(std::uint16_t tile_count,
                                                              const ExchangeScheduleProblem& problem,
                                                              const PhysicalExchangePhase& phase) {
  // Every check returns at once with an Invariant error carrying the bare text, except partner
  // lookup and decoding errors, which pass through unchanged.
  const auto fail = [](std::string text) { return std::unexpected(ExchangeLoweringError::invariant(std::move(text))); };
  const std::uint32_t id = problem.phase;
  if (phase.phase != id) return fail(fmt::format("phase id {} differs from snapshot phase {}", phase.phase, id));
  // The order of this list fixes which length is named when several are wrong.
  const std::vector<std::pair<std::size_t, std::string>> lengths = {{phase.active.size(), "active"},
                                                                    {phase.programs.size(), "programs"},
                                                                    {phase.incoming_bases.size(), "incoming bases"},
                                                                    {phase.tile_horizons.size(), "tile horizons"},
                                                                    {phase.activities.size(), "activities"},
                                                                    {phase.repeat_patches.size(), "repeat patches"}};
  for (const auto& [length, name] : lengths)
    if (length != tile_count)
      return fail(fmt::format("phase {} has {} {} entries for {} tiles", id, length, name, tile_count));
  for (const auto& patches : phase.repeat_patches)
    if (!patches.empty()) return fail(fmt::format("standalone phase {} unexpectedly contains repeat patches", id));
  // With no tiles the maximum is 0, so any nonzero phase horizon fails.
  const std::uint32_t maximum =
      phase.tile_horizons.empty() ? 0 : *std::max_element(phase.tile_horizons.begin(), phase.tile_horizons.end());
  if (maximum != phase.horizon)
    return fail(fmt::format("phase {} horizon {} differs from maximum tile horizon {}", id, phase.horizon, maximum));

  // Partners come from the R817 board map whatever tile_count is. That is why a partner can lie
  // outside the phase.
  const ex::Topology board = ex::Topology::r817();
  const auto& transfers = problem.transfers;
  // Tiles that lend to some Paired64 source must be active even if they have no activities.
  std::set<std::uint16_t> partners;
  for (const auto& t : transfers) {
    if (t.width != ExchangeItemWidth::Paired64) continue;
    const auto partner = board.paired_logical(t.source);
    if (!partner) return std::unexpected(ExchangeLoweringError(partner.error()));
    partners.insert(*partner);
  }
  // Counters per transfer. Receives are counted per destination slot, so a duplicate and a missing
  // one are told apart.
  std::vector<std::uint64_t> sends(transfers.size()), busy(transfers.size());
  std::vector<std::vector<std::uint64_t>> receives;
  for (const auto& t : transfers) receives.emplace_back(t.destinations.size(), 0);

  for (std::size_t t = 0; t < tile_count; ++t) {
    // Decoding comes before the tile's horizon, active state and activity checks.
    const auto decoded = ex::diagnostic::diagnose_plan_program(std::span<const std::uint32_t>(phase.programs[t]));
    if (!decoded) return std::unexpected(ExchangeLoweringError(decoded.error()));
    if (decoded->end_cycle != phase.tile_horizons[t])
      return fail(fmt::format("phase {} tile {} decoded horizon {} differs from {}", id, t, decoded->end_cycle,
                              phase.tile_horizons[t]));
    const auto& acts = phase.activities[t];
    // Active must match both the expected state (having activities or lending) and having a
    // nonzero horizon.
    const bool expected = !acts.empty() || partners.contains(static_cast<std::uint16_t>(t));
    if (phase.active[t] != expected || phase.active[t] != (phase.tile_horizons[t] != 0))
      return fail(fmt::format("phase {} tile {} has inconsistent active state", id, t));
    for (const auto& a : acts) {
      // The order start ≤ end ≤ memory_end ≤ tile horizon is checked before the transfer index is
      // used, so a bad index with a bad interval reports the interval.
      if (!(a.start <= a.end && a.end <= a.memory_end && a.memory_end <= phase.tile_horizons[t]))
        return fail(fmt::format("phase {} tile {} transfer {} has invalid cycle interval", id, t, a.transfer));
      if (a.transfer >= transfers.size())
        return fail(fmt::format("phase {} tile {} references missing transfer {}", id, t, a.transfer));
      const auto& x = transfers[a.transfer];
      if (a.words != x.words)
        return fail(fmt::format("phase {} tile {} transfer {} has wrong word count", id, t, a.transfer));
      // Sends and partner holds must use the first Repeat address only.
      const bool first_source = !x.source_addresses.empty() && x.source_addresses[0] == a.address;
      if (a.kind == Kind::Send) {
        if (x.source != t || !first_source)
          return fail(fmt::format("phase {} transfer {} has a mismatched send activity", id, a.transfer));
        ++sends[a.transfer];
      } else if (a.kind == Kind::Receive) {
        std::size_t k = 0;
        // A linear search stops at the first destination matching both tile and address. Equal
        // destinations therefore credit only the first.
        while (k < x.destinations.size() && !(x.destinations[k].tile == t && x.destinations[k].address == a.address))
          ++k;
        if (k == x.destinations.size())
          return fail(
              fmt::format("phase {} transfer {} has an unexpected receive activity on tile {}", id, a.transfer, t));
        ++receives[a.transfer][k];
      } else {
        bool ok = x.width == ExchangeItemWidth::Paired64;
        if (ok) {
          const auto partner = board.paired_logical(x.source);
          if (!partner) return std::unexpected(ExchangeLoweringError(partner.error()));
          ok = *partner == t && first_source;
        }
        if (!ok)
          return fail(fmt::format("phase {} transfer {} has a mismatched partner-busy activity", id, a.transfer));
        ++busy[a.transfer];
      }
    }
    for (const Kind kind : {Kind::Send, Kind::Receive}) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals;
      for (const auto& a : acts)
        if (a.kind == kind) intervals.emplace_back(a.start, a.end);
      // With intervals sorted by start, any overlap shows between neighbours. If i overlaps some
      // later j, then i + 1 starts no later than j, so it also starts before i ends.
      std::sort(intervals.begin(), intervals.end());
      for (std::size_t i = 1; i < intervals.size(); ++i)
        if (intervals[i].first < intervals[i - 1].second)
          return fail(fmt::format("phase {} tile {} has overlapping {} bus intervals", id, t,
                                  kind == Kind::Send ? "Send" : "Receive"));
    }
    for (const auto& s : acts) {
      if (s.kind != Kind::Send) continue;
      for (const auto& r : acts) {
        // Memory windows are [start, memory_end) on both sides. Each send is compared with every
        // receive on the tile.
        if (r.kind != Kind::Receive || !(s.start < r.memory_end && r.start < s.memory_end)) continue;
        // Every Repeat source address of the send counts, not just the one recorded on the
        // activity.
        for (const std::uint32_t x : transfers[s.transfer].source_addresses)
          if (spans_share_effective_memory_element(x, s.words, r.address, r.words))
            return fail(fmt::format("phase {} tile {} overlaps send/receive access to one SRAM element", id, t));
      }
    }
    for (const auto& p : acts) {
      if (p.kind != Kind::PartnerBusy) continue;
      for (const auto& q : acts)
        if (q.transfer != p.transfer && q.kind != Kind::Receive && q.start < p.end && p.start < q.end)
          return fail(fmt::format("phase {} tile {} overlaps borrowed and local transmit intervals", id, t));
    }
  }
  // Transfer-level counts come after all tiles: sends first, then holds (1 for Paired64, 0
  // otherwise), then receives.
  for (std::size_t i = 0; i < transfers.size(); ++i)
    if (sends[i] != 1) return fail(fmt::format("phase {} transfer {} has {} send activities", id, i, sends[i]));
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const std::uint64_t expected = transfers[i].width == ExchangeItemWidth::Paired64 ? 1 : 0;
    if (busy[i] != expected)
      return fail(
          fmt::format("phase {} transfer {} has {} partner-busy activities, expected {}", id, i, busy[i], expected));
  }
  for (std::size_t i = 0; i < transfers.size(); ++i)
    if (std::ranges::any_of(receives[i], [](std::uint64_t n) { return n != 1; }))
      return fail(fmt::format("phase {} transfer {} does not have exactly one activity per destination", id, i));
  return {};
}

// A random phase whose activities follow its transfers' roles, with timings
// that overlap now and then, followed by a few random corruptions.
Case random_case(std::mt19937& rng) {
  // Both bounds are inclusive.
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  Case c;
  c.tile_count = static_cast<std::uint16_t>(pick(1, 40));
  c.problem.phase = pick(0, 3);
  // Zero transfers is allowed and gives a phase with no activities.
  const std::size_t transfer_count = pick(0, 10);
  // A small address window so that SRAM elements are shared often.
  const auto address = [&](std::uint32_t align) { return pick(0, 0x10000 / align) * align; };
  for (std::size_t i = 0; i < transfer_count; ++i) {
    ExchangeScheduleTransfer t;
    t.source = static_cast<std::uint16_t>(pick(0, c.tile_count - 1u));
    // About one in four transfers is paired, and only when the source's partner, source xor 1, is
    // inside the phase.
    const bool paired = pick(0, 3) == 0 && (t.source ^ 1u) < c.tile_count;
    t.width = paired ? ExchangeItemWidth::Paired64 : ExchangeItemWidth::Word32;
    // Paired payloads are even, 128 to 140 words. Word32 payloads are 1 to 60 words.
    t.words = paired ? 2 * pick(64, 70) : pick(1, 60);
    for (std::uint32_t r = pick(1, 3); r > 0; --r) t.source_addresses.push_back(address(8));
    // About one in three transfers broadcasts to 17 to 30 destinations; others get 1 to 4.
    // Repeated tiles are possible.
    for (std::uint32_t d = pick(1, 3) == 1 ? pick(17, 30) : pick(1, 4); d > 0; --d)
      t.destinations.push_back({static_cast<std::uint16_t>(pick(0, c.tile_count - 1u)), address(4)});
    c.problem.transfers.push_back(std::move(t));
  }

  auto& phase = c.phase;
  // About one phase in fifty gets a mismatched id.
  phase.phase = pick(0, 49) == 0 ? c.problem.phase + 1 : c.problem.phase;
  phase.activities.resize(c.tile_count);
  phase.repeat_patches.resize(c.tile_count);
  phase.incoming_bases.assign(c.tile_count, 0);
  // Transfers mostly one after another; now and then one starts anywhere, or
  // a little before the previous one ends.
  std::uint32_t clock = pick(0, 5);
  std::vector<std::uint32_t> receive_free(c.tile_count, 0);
  for (std::uint32_t i = 0; i < c.problem.transfers.size(); ++i) {
    const auto& t = c.problem.transfers[i];
    // Bus cycles per transfer. For example, 130 paired words take 65 cycles.
    const std::uint32_t length = t.width == ExchangeItemWidth::Paired64 ? t.words / 2 : t.words;
    // One start in ten is random, which can collide with earlier activities.
    const std::uint32_t start = pick(0, 9) == 0 ? pick(0, 150) : clock;
    const std::uint32_t hold = pick(0, 3);
    phase.activities[t.source].push_back(
        activity(c.problem, Kind::Send, i, start, start + length, start + length + hold, t.source_addresses[0]));
    // The hold on the partner spans the send's start through its memory end, as in valid_case.
    if (t.width == ExchangeItemWidth::Paired64)
      phase.activities[t.source ^ 1u].push_back(activity(c.problem, Kind::PartnerBusy, i, start, start + length + hold,
                                                         start + length + hold, t.source_addresses[0]));
    for (const auto& d : t.destinations) {
      // A receive starts two cycles after its send, or once the tile's previous receive ends.
      // About once in 200 the wait is skipped, so receives may overlap.
      const std::uint32_t r = pick(0, 199) == 0 ? start + 2 : std::max(start + 2, receive_free[d.tile]);
      const std::uint32_t tail = pick(0, 3);
      phase.activities[d.tile].push_back(
          activity(c.problem, Kind::Receive, i, r, r + length, r + length + tail, d.address));
      // Records when this tile's receive bus is free again.
      receive_free[d.tile] = r + length;
    }
    // The gap is 0 to 4 cycles, sometimes plus twice the length.
    const std::uint32_t gap = pick(0, 4) + pick(0, 1) * 2 * length;
    // Overlap is capped at start, so clock cannot drop below zero.
    const std::uint32_t overlap = std::min(pick(0, 3), start);
    clock = start + length + hold + gap - overlap;
  }
  // Shuffling checks that neither validator depends on activity order.
  for (auto& tile : phase.activities) std::shuffle(tile.begin(), tile.end(), rng);

  // Corruptions.
  for (std::uint32_t n = pick(0, 3); n > 0; --n) {
    auto& tile = phase.activities[pick(0, c.tile_count - 1u)];
    // An empty tile is skipped, so a round may apply fewer corruptions.
    if (tile.empty()) continue;
    const std::size_t at = pick(0, static_cast<std::uint32_t>(tile.size()) - 1);
    auto& a = tile[at];
    switch (pick(0, 10)) {
      case 0:
        a.start += pick(0, 20);
        break;
      case 1: {
        const std::uint32_t later = pick(0, 6);
        // Moves end up to 6 later and up to 6 earlier. Subtracting at most end keeps it from
        // wrapping below zero.
        a.end = a.end + later - std::min(a.end, pick(0, 6));
        break;
      }
      case 2:
        a.memory_end += pick(0, 6);
        break;
      case 3:
        a.address = address(4);
        break;
      case 4:
        // The upper bound is inclusive, so the index can equal the transfer count and be missing.
        a.transfer = pick(0, static_cast<std::uint32_t>(c.problem.transfers.size()));
        break;
      case 5:
        // Picks any of the first three enumerator values of the kind.
        a.kind = static_cast<Kind>(pick(0, 2));
        break;
      case 6:
        a.words += 1;
        break;
      case 7:
        tile.erase(tile.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 8:
        // A copy of the activity lands on a random tile, possibly the same one.
        phase.activities[pick(0, c.tile_count - 1u)].push_back(a);
        break;
      case 9:
        // Drops every hold on that tile.
        std::erase_if(tile, [](const ExchangeActivity& x) { return x.kind == Kind::PartnerBusy; });
        break;
      default:
        // Moves start up to 30 earlier, never below zero.
        a.start = a.start - std::min(a.start, pick(0, 30));
        break;
    }
  }

  // Horizons that mostly agree with the activities and the partner set.
  phase.active.assign(c.tile_count, false);
  phase.tile_horizons.assign(c.tile_count, 0);
  phase.programs.assign(c.tile_count, program_of(0));
  std::vector<bool> lends(c.tile_count, false);
  for (const auto& t : c.problem.transfers)
    if (t.width == ExchangeItemWidth::Paired64) lends[t.source ^ 1u] = true;
  for (std::size_t t = 0; t < c.tile_count; ++t) {
    if (phase.activities[t].empty() && !lends[t]) continue;
    // A horizon is at least 1 and covers the latest memory end. About once in 41 it is one short,
    // which can break an interval or make it 0.
    std::uint32_t horizon = 1;
    for (const auto& a : phase.activities[t]) horizon = std::max(horizon, a.memory_end);
    if (pick(0, 40) == 0) horizon -= std::min<std::uint32_t>(horizon, 1);
    // About once in 81 an active tile is marked inactive.
    phase.active[t] = pick(0, 80) != 0;
    c.set_tile_horizon(t, horizon);
  }
  for (const std::uint32_t h : phase.tile_horizons) phase.horizon = std::max(phase.horizon, h);
  // About once in 31 the phase horizon exceeds every tile.
  if (pick(0, 30) == 0) phase.horizon += 1;
  return c;
}

// The check a failure text belongs to, for coverage counting.
std::string outcome(const std::expected<void, ExchangeLoweringError>& result) {
  if (result) return "pass";
  std::string text(result.error().message());
  // Order matters. "entries for" is tested before "horizon" because "tile horizons entries for"
  // contains both. "mismatched send" and "mismatched partner" come before the count keys they
  // share words with. Non-invariant texts are returned whole.
  for (const char* key :
       {"phase id", "entries for", "horizon", "inconsistent", "invalid cycle", "missing transfer", "word count",
        "mismatched send", "unexpected receive", "mismatched partner", "Send bus", "Receive bus", "SRAM", "borrowed",
        "send activities", "partner-busy activities", "exactly one"})
    if (text.find(key) != std::string::npos) return key;
  return text;
}

TEST(ValidateExchangeSchedule, AgreesWithANaiveValidator) {
  // A fixed seed makes the 6000 rounds the same on every run.
  std::mt19937 rng(91);
  // Counts by outcome key. The coverage list leaves out "entries for" because random_case sizes
  // every array to tile_count.
  std::map<std::string, int> outcomes;
  for (int round = 0; round < 6000; ++round) {
    SCOPED_TRACE(round);
    const Case c = random_case(rng);
    const auto expected = reference_validate(c.tile_count, c.problem, c.phase);
    const auto actual = c.validate();
    // Pass or fail must agree first. After that, failures must compare equal as errors, not just
    // in their text.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << outcome(expected) << " vs " << outcome(actual);
    if (!expected) {
      ASSERT_EQ(actual.error(), expected.error())
          << actual.error().message() << "\nexpected " << expected.error().message();
    }
    ++outcomes[outcome(expected)];
  }
  // The random phases must reach every kind of outcome, deep checks included.
  for (const char* key :
       {"pass", "phase id", "horizon", "inconsistent", "invalid cycle", "missing transfer", "word count",
        "mismatched send", "unexpected receive", "mismatched partner", "Send bus", "Receive bus", "SRAM", "borrowed",
        "send activities", "partner-busy activities", "exactly one"})
    EXPECT_GE(outcomes[key], 3) << key;
}

TEST(ValidateExchangeSchedule, LoweredGeneratedPhasesPass) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const auto generated = test_support::generate_phase(rng, 24, 40);
    // Generated problems are scheduled and lowered, and each lowered phase must pass.
    const auto run = schedule_exchange_problem(generated.tile_count, generated.problem);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    const auto result = validate_exchange_schedule(generated.tile_count, generated.problem, run->physical);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // The naive validator must give the same pass result on these lowered phases.
    EXPECT_EQ(reference_validate(generated.tile_count, generated.problem, run->physical), result);
  }
}

}  // namespace
