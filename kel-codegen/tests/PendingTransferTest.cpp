// Snapshot validation and the conversion into pending transfers: every check
// with its exact text, in check order, and the converted records themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kel_codegen/exchange/PendingTransfer.h"
#include "kel_exchange/Topology.h"

namespace kel_codegen::exchange {
namespace {

// Word32 moves one word per payload cycle and Paired64 moves two, as the payload_cycles
// expectations further down show (5 words give 5 cycles, 128 paired words give 64).
constexpr auto W32 = ExchangeItemWidth::Word32;
constexpr auto P64 = ExchangeItemWidth::Paired64;

// The one snapshot every Validate case starts from, and the "Valid" case shows it passes as is. It
// has schema version 3, tile count 8, and a single phase with id 7 holding one transfer: tile 1
// sends 4 Word32 words from 0x1000 to tile 2 at 0x2000. Each case changes only the fields it
// needs, so the expected error comes from exactly that change.
ExchangeScheduleSnapshot base() { return {3, 8, {{7, {{1, {0x1000}, {{2, 0x2000}}, 4, W32}}}}}; }

// The snapshot must still hold phase 0 and its transfer 0 when this is called. Cases that clear
// phases or transfers therefore never call it afterwards.
ExchangeScheduleTransfer& t0(ExchangeScheduleSnapshot& s) { return s.phases[0].transfers[0]; }

// The default of 128 words is a paired count that the Paired128 case accepts, so only the width
// differs from base() unless a caller passes another count.
void make_paired(ExchangeScheduleTransfer& t, std::uint32_t words = 128) {
  t.width = P64;
  t.words = words;
}

// A single validation scenario. Its name becomes the gtest case name, so each name must be unique
// within its instantiation and use only letters, digits or underscores.
struct ValidateCase {
  const char* name;
  std::function<void(ExchangeScheduleSnapshot&)> change;
  std::string message;  // empty when the snapshot is valid
};

class Validate : public ::testing::TestWithParam<ValidateCase> {};

// Applies the case's change to a fresh base() and validates it. An empty message means the
// snapshot must pass. Otherwise the exact error text must match, which also pins which check fires
// first when several fields are wrong.
TEST_P(Validate, ReportsTheFirstFailingCheck) {
  ExchangeScheduleSnapshot s = base();
  GetParam().change(s);
  const auto result = s.validate();
  if (GetParam().message.empty()) {
    EXPECT_TRUE(result) << result.error().message();
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), GetParam().message);
  // The overflow text carries no "invalid exchange-schedule snapshot" prefix. It is the only case
  // whose kind is Overflow, so the expected kind is chosen by comparing the text.
  const bool overflow = GetParam().message == "exchange address arithmetic overflowed";
  EXPECT_EQ(result.error().kind(),
            overflow ? ExchangeLoweringError::Kind::Overflow : ExchangeLoweringError::Kind::InvalidSnapshot);
}

std::string validate_case_name(const ::testing::TestParamInfo<ValidateCase>& c) { return c.param.name; }

// Every InvalidSnapshot message starts with this prefix. The overflow message does not.
const std::string kPrefix = "invalid exchange-schedule snapshot: ";
// Phases are named by their id (7 in base()), not by their position, while transfers are named by
// their index within the phase.
const std::string kT0 = kPrefix + "phase 7 transfer 0 ";
const std::string kOverflow = "exchange address arithmetic overflowed";

// Snapshot-level order: schema version, then tile count, then each phase in list order, where a
// phase's duplicate-id check runs before its own transfers are checked.
INSTANTIATE_TEST_SUITE_P(Snapshot, Validate,
                         ::testing::Values(ValidateCase{"Valid", [](auto&) {}, ""},
                                           ValidateCase{"SchemaVersion2", [](auto& s) { s.schema_version = 2; },
                                                        kPrefix + "unsupported schema version 2 (expected 3)"},
                                           ValidateCase{"VersionBeforeTileCount",
                                                        [](auto& s) {
                                                          // Both fields are invalid here, so the version must
                                                          // be reported because it is checked first.
                                                          s.schema_version = 4;
                                                          s.tile_count = 0;
                                                        },
                                                        kPrefix + "unsupported schema version 4 (expected 3)"},
                                           ValidateCase{"TileCountZero", [](auto& s) { s.tile_count = 0; },
                                                        kPrefix + "tile count 0 is outside the R817 topology"},
                                           ValidateCase{"TileCount1473", [](auto& s) { s.tile_count = 1473; },
                                                        kPrefix + "tile count 1473 is outside the R817 topology"},
                                           ValidateCase{"TileCount1472", [](auto& s) { s.tile_count = 1472; }, ""},
                                           ValidateCase{"TileCountOne",
                                                        [](auto& s) {
                                                          // Phases are cleared because base()'s source tile 1
                                                          // would fall outside 0..1 once only one tile exists.
                                                          s.tile_count = 1;
                                                          s.phases.clear();
                                                        },
                                                        ""},
                                           ValidateCase{"EmptyPhases", [](auto& s) { s.phases.clear(); }, ""},
                                           ValidateCase{"EmptyTransfers",
                                                        [](auto& s) { s.phases[0].transfers.clear(); }, ""},
                                           ValidateCase{"DuplicatePhaseBeforeItsTransfers",
                                                        [](auto& s) {
                                                          // The copy's transfer gets a bad source 99, yet the
                                                          // duplicate id is reported, so a repeated phase is
                                                          // rejected before any of its transfers are looked
                                                          // at.
                                                          s.phases.push_back(s.phases[0]);
                                                          s.phases[1].transfers[0].source = 99;
                                                        },
                                                        kPrefix + "duplicate phase 7"},
                                           ValidateCase{"EarlierPhaseTransferBeforeDuplicate",
                                                        [](auto& s) {
                                                          // Phase 7's transfer error wins over the later
                                                          // duplicate of phase 7, so the first phase's
                                                          // transfers are fully checked before the second
                                                          // phase is reached.
                                                          s.phases.push_back(s.phases[0]);
                                                          t0(s).words = 0;
                                                        },
                                                        kT0 + "has invalid word count 0"},
                                           ValidateCase{"LaterPhaseNamesItsId",
                                                        [](auto& s) {
                                                          s.phases.push_back(s.phases[0]);
                                                          // With a distinct id 9, the second phase is checked
                                                          // as a phase of its own. Its error names id 9 and
                                                          // transfer index 1.
                                                          s.phases[1].phase = 9;
                                                          s.phases[1].transfers.push_back(s.phases[1].transfers[0]);
                                                          // Tile 8 equals the tile count, and "outside 0..8"
                                                          // rejects it, so the upper bound of the range is
                                                          // exclusive.
                                                          s.phases[1].transfers[1].source = 8;
                                                        },
                                                        kPrefix + "phase 9 transfer 1 has source tile 8 outside 0..8"}),
                         validate_case_name);

// Per-transfer order shown by these cases: source tile, word count, paired payload, presence of
// source addresses, each source address in turn, then the destinations.
INSTANTIATE_TEST_SUITE_P(
    Transfer, Validate,
    ::testing::Values(
        ValidateCase{"SourceOutside", [](auto& s) { t0(s).source = 8; }, kT0 + "has source tile 8 outside 0..8"},
        ValidateCase{"SourceBeforeWords",
                     [](auto& s) {
                       // Both the source and the word count are wrong, and the source is reported,
                       // so it is checked first.
                       t0(s).source = 8;
                       t0(s).words = 0;
                     },
                     kT0 + "has source tile 8 outside 0..8"},
        ValidateCase{"WordsZero", [](auto& s) { t0(s).words = 0; }, kT0 + "has invalid word count 0"},
        ValidateCase{"Words4149", [](auto& s) { t0(s).words = 4149; }, kT0 + "has invalid word count 4149"},
        ValidateCase{"Words4148", [](auto& s) { t0(s).words = 4148; }, ""},
        ValidateCase{"Paired126", [](auto& s) { make_paired(t0(s), 126); },
                     kT0 + "has invalid 126-word paired payload"},
        ValidateCase{"Paired129", [](auto& s) { make_paired(t0(s), 129); },
                     kT0 + "has invalid 129-word paired payload"},
        ValidateCase{"PairedWordCountFirst", [](auto& s) { make_paired(t0(s), 4149); },
                     kT0 + "has invalid word count 4149"},
        ValidateCase{"Paired128", [](auto& s) { make_paired(t0(s), 128); }, ""},
        ValidateCase{"Paired4148", [](auto& s) { make_paired(t0(s), 4148); }, ""},
        ValidateCase{"PayloadBeforeAddresses",
                     [](auto& s) {
                       // Two paired words fail the paired payload check before the missing
                       // addresses are noticed.
                       make_paired(t0(s), 2);
                       t0(s).source_addresses.clear();
                     },
                     kT0 + "has invalid 2-word paired payload"},
        ValidateCase{"NoSourceAddresses", [](auto& s) { t0(s).source_addresses.clear(); },
                     kT0 + "has no source addresses"},
        ValidateCase{"SourceAddressesBeforeDestinations",
                     [](auto& s) {
                       t0(s).source_addresses.clear();
                       t0(s).destinations.clear();
                     },
                     kT0 + "has no source addresses"},
        ValidateCase{"UnalignedSource", [](auto& s) { t0(s).source_addresses = {0x1002}; },
                     kT0 + "has unaligned source address 0x1002"},
        ValidateCase{"UnalignedSourceNoLeadingZeros",
                     [](auto& s) {
                       // Addresses print in hex without leading zeros, and the first valid address
                       // is skipped, so the second one is reported.
                       t0(s).source_addresses = {0x1000, 2};
                     },
                     kT0 + "has unaligned source address 0x2"},
        ValidateCase{"PairedSourceNeedsEightBytes",
                     [](auto& s) {
                       make_paired(t0(s));
                       // A paired transfer needs 8-byte aligned sources. 0x1004 is 4-byte aligned,
                       // which is enough only for Word32, as 0x1002 failing and 0x1000 passing
                       // there suggests.
                       t0(s).source_addresses = {0x1004};
                     },
                     kT0 + "has unaligned source address 0x1004"},
        ValidateCase{"SourceOverflow",
                     [](auto& s) {
                       t0(s).words = 1;
                       // One word from 0xFFFFFFFC ends at 0xFFFFFFFC + 4 = 2^32, which does not
                       // fit in 32 bits. The error is the plain overflow rather than a snapshot
                       // message.
                       t0(s).source_addresses = {0xFFFFFFFC};
                     },
                     kOverflow},
        ValidateCase{"SourceFitsAtTheTop",
                     [](auto& s) {
                       t0(s).words = 1;
                       // 0xFFFFFFF8 + 4 = 0xFFFFFFFC still fits, so a span may end at the top of
                       // the address space.
                       t0(s).source_addresses = {0xFFFFFFF8};
                       t0(s).destinations = {{2, 0xFFFFFFF8}};
                     },
                     ""},
        ValidateCase{"SourceAddressesCheckedOneByOne",
                     [](auto& s) {
                       t0(s).words = 1;
                       // Alignment and overflow are checked per address in list order, not as one
                       // pass per rule. The first address overflows, so that is reported before
                       // the second address's misalignment.
                       t0(s).source_addresses = {0xFFFFFFFC, 0x1002};
                     },
                     kOverflow},
        ValidateCase{"SourceAddressesInOrder",
                     [](auto& s) {
                       t0(s).words = 1;
                       // Reversing the order reports the misaligned 0x1002 first, which confirms
                       // the per-address order.
                       t0(s).source_addresses = {0x1002, 0xFFFFFFFC};
                     },
                     kT0 + "has unaligned source address 0x1002"},
        ValidateCase{"SourcesBeforeDestinations",
                     [](auto& s) {
                       t0(s).source_addresses = {0x1002};
                       t0(s).destinations.clear();
                     },
                     kT0 + "has unaligned source address 0x1002"},
        ValidateCase{"NoDestinations", [](auto& s) { t0(s).destinations.clear(); }, kT0 + "has no destinations"}),
    validate_case_name);

// Destinations are checked in list order. For each one, the tile (range, duplicates, loopback) is
// checked before its address.
INSTANTIATE_TEST_SUITE_P(Destinations, Validate,
                         ::testing::Values(ValidateCase{"TileOutside",
                                                        [](auto& s) {
                                                          // Tile 8 equals the tile count of 8, so it is out of
                                                          // range and reported as an invalid destination tile.
                                                          t0(s).destinations = {{8, 0x2000}};
                                                        },
                                                        kT0 + "has invalid destination tile 8"},
                                           ValidateCase{"TileBeforeAddress",
                                                        [](auto& s) {
                                                          t0(s).destinations = {{9, 0x2002}};
                                                        },
                                                        kT0 + "has invalid destination tile 9"},
                                           ValidateCase{"InDestinationOrder",
                                                        [](auto& s) {
                                                          t0(s).destinations = {{2, 0x2002}, {9, 0}};
                                                        },
                                                        kT0 + "has unaligned destination address 0x2002"},
                                           ValidateCase{"InDestinationOrderReversed",
                                                        [](auto& s) {
                                                          // With the bad tile listed first, it wins over the
                                                          // later misaligned address.
                                                          t0(s).destinations = {{9, 0}, {2, 0x2002}};
                                                        },
                                                        kT0 + "has invalid destination tile 9"},
                                           ValidateCase{"OnlyLoopback",
                                                        [](auto& s) {
                                                          // Tile 1 is the source. A destination list holding
                                                          // only the source tile is rejected even though
                                                          // 0x8000 and the source 0x1000 lie in different
                                                          // elements.
                                                          t0(s).destinations = {{1, 0x8000}};
                                                        },
                                                        kT0 + "has invalid destination tile 1"},
                                           ValidateCase{"LoopbackInOtherElement",
                                                        [](auto& s) {
                                                          // One word from 0x0 stays in element 0. The loopback
                                                          // at 0x4000 lies in element 1, and another
                                                          // destination exists, so the case passes.
                                                          t0(s).words = 1;
                                                          t0(s).source_addresses = {0x0};
                                                          t0(s).destinations = {{2, 0x0}, {1, 0x4000}};
                                                        },
                                                        ""},
                                           ValidateCase{"LoopbackInSameElement",
                                                        [](auto& s) {
                                                          t0(s).words = 1;
                                                          t0(s).source_addresses = {0x0};
                                                          // 0x3FFC still lies in element 0, the element the
                                                          // source reads, so the loopback is rejected.
                                                          t0(s).destinations = {{2, 0x0}, {1, 0x3FFC}};
                                                        },
                                                        kT0 + "has invalid destination tile 1"},
                                           ValidateCase{"LoopbackAgainstEveryRepeatSource",
                                                        [](auto& s) {
                                                          t0(s).words = 1;
                                                          // The loopback at 0x8004 clashes with the second
                                                          // repeat source 0x8000, not the first, so every
                                                          // source address counts.
                                                          t0(s).source_addresses = {0x0, 0x8000};
                                                          t0(s).destinations = {{1, 0x8004}, {2, 0x0}};
                                                        },
                                                        kT0 + "has invalid destination tile 1"},
                                           ValidateCase{"LoopbackSpanReachingIntoTheSourceElement",
                                                        [](auto& s) {
                                                          // Eight words from 0x3FF0 end at 0x4010 and reach
                                                          // element 1. The source 0x4000 is in element 1, so
                                                          // the whole span is compared, not just its start
                                                          // address.
                                                          t0(s).words = 8;
                                                          t0(s).source_addresses = {0x4000};
                                                          t0(s).destinations = {{2, 0x0}, {1, 0x3FF0}};
                                                        },
                                                        kT0 + "has invalid destination tile 1"},
                                           ValidateCase{"PairedLoopback",
                                                        [](auto& s) {
                                                          make_paired(t0(s));
                                                          t0(s).source_addresses = {0x0};
                                                          // For a paired transfer a loopback is rejected even
                                                          // though 0x0 and 0x20000 lie in different elements.
                                                          t0(s).destinations = {{2, 0x10000}, {1, 0x20000}};
                                                        },
                                                        kT0 + "has invalid destination tile 1"},
                                           ValidateCase{"DuplicateTile",
                                                        [](auto& s) {
                                                          // A repeated destination tile is reported under that
                                                          // tile's number.
                                                          t0(s).destinations = {{2, 0x2000}, {2, 0x3000}};
                                                        },
                                                        kT0 + "has invalid destination tile 2"},
                                           ValidateCase{"DuplicateLoopback",
                                                        [](auto& s) {
                                                          t0(s).words = 1;
                                                          t0(s).source_addresses = {0x0};
                                                          // Each loopback alone would avoid the source's
                                                          // element, but the second entry for tile 1 is a
                                                          // duplicate.
                                                          t0(s).destinations = {{2, 0x0}, {1, 0x4000}, {1, 0x8000}};
                                                        },
                                                        kT0 + "has invalid destination tile 1"},
                                           ValidateCase{"UnalignedAddress",
                                                        [](auto& s) {
                                                          t0(s).destinations = {{2, 0x2002}};
                                                        },
                                                        kT0 + "has unaligned destination address 0x2002"},
                                           ValidateCase{"PairedAddressNeedsEightBytes",
                                                        [](auto& s) {
                                                          make_paired(t0(s));
                                                          // Paired destinations need 8-byte alignment, just
                                                          // like paired sources.
                                                          t0(s).destinations = {{2, 0x2004}};
                                                        },
                                                        kT0 + "has unaligned destination address 0x2004"},
                                           ValidateCase{"AddressOverflow",
                                                        [](auto& s) {
                                                          t0(s).words = 1;
                                                          t0(s).destinations = {{2, 0xFFFFFFFC}};
                                                        },
                                                        kOverflow},
                                           ValidateCase{"SecondTransferIsIndexed",
                                                        [](auto& s) {
                                                          s.phases[0].transfers.push_back(t0(s));
                                                          // Copying transfer 0 shows that errors in later
                                                          // transfers carry their own index.
                                                          s.phases[0].transfers[1].destinations = {{3, 0}, {3, 4}};
                                                        },
                                                        kPrefix + "phase 7 transfer 1 has invalid destination tile 3"},
                                           ValidateCase{"DestinationSetIsPerTransfer",
                                                        [](auto& s) {
                                                          // Three identical transfers pass, so duplicate tiles
                                                          // are only checked within one transfer's list.
                                                          s.phases[0].transfers.push_back(t0(s));
                                                          s.phases[0].transfers.push_back(t0(s));
                                                        },
                                                        ""}),
                         validate_case_name);

// The partner of tile 2 on the R817 board is tile 3, so with three tiles a
// paired transfer from tile 2 has a partner outside the phase.
INSTANTIATE_TEST_SUITE_P(Partner, Validate,
                         ::testing::Values(ValidateCase{"PartnerOutsideTheTileCount",
                                                        [](auto& s) {
                                                          // Tile 2's partner is 3 on the full board. With only
                                                          // three tiles the partner falls outside 0..3 and is
                                                          // rejected.
                                                          s.tile_count = 3;
                                                          make_paired(t0(s));
                                                          t0(s).source = 2;
                                                          t0(s).destinations = {{0, 0x2000}};
                                                        },
                                                        kT0 + "has paired partner tile 3 outside 0..3"},
                                           ValidateCase{"PartnerInsideTheTileCount",
                                                        [](auto& s) {
                                                          // With four tiles the partner 3 is in range and the
                                                          // transfer passes.
                                                          s.tile_count = 4;
                                                          make_paired(t0(s));
                                                          t0(s).source = 2;
                                                          t0(s).destinations = {{0, 0x2000}};
                                                        },
                                                        ""},
                                           ValidateCase{"PartnerAfterDestinations",
                                                        [](auto& s) {
                                                          s.tile_count = 3;
                                                          make_paired(t0(s));
                                                          t0(s).source = 2;
                                                          // The misaligned destination wins, so the partner
                                                          // check runs after all destinations.
                                                          t0(s).destinations = {{0, 0x2004}};
                                                        },
                                                        kT0 + "has unaligned destination address 0x2004"}),
                         validate_case_name);

// The partner is looked up on the full R817 board, not on the problem's tile count. Each probed
// tile's partner must equal the board's own answer.
TEST(PendingFromProblem, PartnerComesFromTheFullBoard) {
  const auto board = kel_exchange::Topology::r817();
  ASSERT_EQ(board.paired_logical(2), 3);
  for (std::uint16_t tile : {std::uint16_t{0}, std::uint16_t{45}, std::uint16_t{46}, std::uint16_t{1471}}) {
    // Tile 0 sends to tile 5 and every other tile sends to tile 0, so no destination is a
    // loopback. 128 words is a valid paired count.
    ExchangeScheduleProblem p{1, {{tile, {0}, {{static_cast<std::uint16_t>(tile == 0 ? 5 : 0), 0}}, 128, P64}}};
    const auto pending = pending_from_problem(p, 1472);
    ASSERT_TRUE(pending) << pending.error().message();
    EXPECT_EQ((*pending)[0].partner, board.paired_logical(tile).value());
  }
}

// A tile count of 2000 lets tile 1500 through the range check. The board then rejects it, and its
// error is wrapped unchanged, text included.
TEST(PendingFromProblem, ExchangeErrorOfThePartnerLookupPassesThrough) {
  // A caller beyond the board's tile count reaches the lookup with a tile the
  // board does not have.
  ExchangeScheduleProblem p{1, {{1500, {0}, {{0, 0}}, 128, P64}}};
  const auto pending = pending_from_problem(p, 2000);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), ExchangeLoweringError(kel_exchange::ExchangeError::tile(1500)));
  EXPECT_EQ(pending.error().message(), "logical tile 1500 is out of range");
}

TEST(PendingFromProblem, BuildsTheRecords) {
  ExchangeScheduleProblem p{
      4, {{1, {0x8000, 0x0, 0x7FF0}, {{3, 0x4000}, {1, 0x10000}}, 8, W32}, {2, {0x100}, {{0, 0x200}}, 128, P64}}};
  const auto pending = pending_from_problem(p, 8);
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_EQ(pending->size(), 2u);

  const PendingTransfer& a = (*pending)[0];
  EXPECT_EQ(a.destinations, (std::vector<PendingDestination>{{3, 0x4000}, {1, 0x10000}}));
  EXPECT_EQ(a.source_addresses, (std::vector<std::uint32_t>{0x8000, 0x0, 0x7FF0}));
  // 0x8000 is element 2, 0x0 is element 0, and eight words from 0x7FF0 end at 0x8010, touching
  // elements 1 and 2. The result is stored sorted with duplicates removed.
  EXPECT_EQ(a.source_elements, (std::vector<ExchangeMemoryElement>{{false, 0}, {false, 1}, {false, 2}}));
  // A Word32 transfer has no partner.
  EXPECT_EQ(a.partner, std::nullopt);
  // The value pairs the transfer's index in the problem with 0.
  EXPECT_EQ(a.value, (std::pair<BlockValueId, std::uint32_t>{0, 0}));
  EXPECT_EQ(a.words, 8u);
  EXPECT_EQ(a.source, 1);
  EXPECT_EQ(a.width, W32);
  EXPECT_EQ(a.payload_cycles(), 8u);
  // tiles() yields the source and then each destination, so the loopback makes tile 1 appear
  // twice.
  EXPECT_EQ(std::vector<std::uint16_t>(a.tiles().begin(), a.tiles().end()), (std::vector<std::uint16_t>{1, 3, 1}));
  EXPECT_EQ(a.tiles().size(), 3u);

  const PendingTransfer& b = (*pending)[1];
  // A paired transfer from tile 2 gets partner 3, and its tiles are the source, the partner, then
  // the destination.
  EXPECT_EQ(b.partner, std::optional<std::uint16_t>(3));
  EXPECT_EQ(b.value, (std::pair<BlockValueId, std::uint32_t>{1, 0}));
  EXPECT_EQ(b.payload_cycles(), 64u);
  EXPECT_EQ(std::vector<std::uint16_t>(b.tiles().begin(), b.tiles().end()), (std::vector<std::uint16_t>{2, 3, 0}));
  EXPECT_EQ(b.tiles().size(), 3u);
}

TEST(PendingFromProblem, EmptyProblemGivesNoTransfers) {
  // A problem with no transfers converts to an empty list, not an error.
  const auto pending = pending_from_problem({3, {}}, 8);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
}

// Both ranges are forward iterators, so they can be walked more than once.
static_assert(std::forward_iterator<PendingTransfer::TileRange::iterator>);
static_assert(std::forward_iterator<MemoryElementWalk::iterator>);

TEST(PendingTransfer, PayloadCycles) {
  // Zero words is never a payload. Paired counts are halved, so 2 gives 1 cycle and 128 gives 64,
  // while the odd count 129 is rejected.
  EXPECT_EQ(payload_cycles(0, W32), std::nullopt);
  EXPECT_EQ(payload_cycles(5, W32), 5u);
  EXPECT_EQ(payload_cycles(0, P64), std::nullopt);
  EXPECT_EQ(payload_cycles(128, P64), 64u);
  EXPECT_EQ(payload_cycles(129, P64), std::nullopt);
  EXPECT_EQ(payload_cycles(2, P64), 1u);
}

TEST(PendingTransfer, RefreshSourceElementsFollowsTheAddresses) {
  PendingTransfer t;
  t.words = 2;
  // Two words (8 bytes) from 0x7FFFC cross from lower element 31 into upper element 0. 0x80000 and
  // 0x88000 land in upper elements 0 and 1, and lower elements sort before upper ones.
  t.source_addresses = {0x88000, 0x7FFFC, 0x80000};
  t.refresh_source_elements();
  EXPECT_EQ(t.source_elements, (std::vector<ExchangeMemoryElement>{{false, 31}, {true, 0}, {true, 1}}));
  // The refresh replaces the earlier list instead of adding to it.
  t.source_addresses = {0x4000};
  t.refresh_source_elements();
  EXPECT_EQ(t.source_elements, (std::vector<ExchangeMemoryElement>{{false, 1}}));
  // With zero words no element is touched, so the list becomes empty.
  t.words = 0;
  t.refresh_source_elements();
  EXPECT_TRUE(t.source_elements.empty());
}

// The list is compacted while it is built; the result must be the plain
// sorted union of every span's elements, for long runs of repeats as well as
// for addresses all over both regions.
TEST(PendingTransfer, RefreshSourceElementsIsTheUnionOfEverySpan) {
  // A fixed seed makes every round repeat identically, so a failing round number can be
  // reproduced.
  std::mt19937 rng(0x50e1u);
  for (int round = 0; round < 200; ++round) {
    PendingTransfer t;
    t.words = std::uniform_int_distribution<std::uint32_t>(1, kMaxTransferWords)(rng);
    // Odd rounds span 0x100000 bytes, covering both regions. Even rounds stay below 0x20000,
    // inside the lower region.
    const std::uint32_t window = round % 2 ? 0x100000 : 0x20000;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 3000)(rng);
    for (std::size_t k = 0; k < count; ++k) {
      // About a third of the addresses repeat an earlier one, which builds long runs of duplicates
      // for the compaction to merge.
      const bool repeat = !t.source_addresses.empty() && rng() % 3 == 0;
      // 4 times a value in 0..window/4 gives a 4-byte aligned address from 0 up to the window
      // itself.
      t.source_addresses.push_back(repeat ? t.source_addresses[rng() % t.source_addresses.size()]
                                          : 4 * std::uniform_int_distribution<std::uint32_t>(0, window / 4)(rng));
    }
    t.refresh_source_elements();
    std::vector<ExchangeMemoryElement> expected;
    // The expected list is computed by brute force: every span's elements, sorted, then
    // deduplicated.
    for (const std::uint32_t a : t.source_addresses)
      for (const ExchangeMemoryElement e : memory_elements(a, t.words)) expected.push_back(e);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ASSERT_EQ(t.source_elements, expected) << "round " << round;
  }
}

// Validation and conversion run the same checks: on random transfers near
// every boundary they fail identically, and converted records keep the
// invariants later stages rely on.
TEST(PendingFromProblem, ValidationAndConversionAgree) {
  // A fixed seed keeps the 3000 trials reproducible, and a failure reports its trial number.
  std::mt19937_64 rng(5);
  auto pick = [&](std::initializer_list<std::uint32_t> values) { return *(values.begin() + rng() % values.size()); };
  int converted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const auto tile_count = static_cast<std::uint16_t>(pick({1, 2, 3, 5, 8, 1472}));
    ExchangeScheduleProblem p{static_cast<std::uint32_t>(rng() % 3), {}};
    const std::size_t n = rng() % 4;
    for (std::size_t i = 0; i < n; ++i) {
      ExchangeScheduleTransfer t;
      // Taking the remainder modulo tile_count + 1 sometimes yields exactly the tile count, the
      // first out-of-range tile.
      t.source = static_cast<std::uint16_t>(rng() % (tile_count + 1u));
      // Each value sits at or next to a word-count or paired-payload boundary checked above.
      t.words = pick({0, 1, 4, 126, 128, 129, 130, 4148, 4149});
      t.width = rng() % 3 == 0 ? P64 : W32;
      const std::size_t sources = rng() % 3;
      for (std::size_t k = 0; k < sources; ++k)
        t.source_addresses.push_back(pick({0, 4, 8, 0x3FF8, 0x4000, 0x7FFF8, 0xFFFFFFF8, 0xFFFFFFFC, 0x1002}));
      const std::size_t destinations = rng() % 4;
      for (std::size_t k = 0; k < destinations; ++k)
        t.destinations.push_back({static_cast<std::uint16_t>(rng() % (tile_count + 1u)),
                                  pick({0, 8, 0x4000, 0x8000, 0x3FFC, 0xFFFFFFF8, 0x2004})});
      p.transfers.push_back(std::move(t));
    }
    // All three paths get the same problem. The snapshot wraps it as its only phase with the
    // supported schema version 3.
    const auto checked = check_problem_transfers(p, tile_count);
    const auto pending = pending_from_problem(p, tile_count);
    const auto validated = ExchangeScheduleSnapshot{3, tile_count, {p}}.validate();
    // All three must succeed or fail together. On failure their errors must be equal, not only
    // their kinds.
    ASSERT_EQ(checked.has_value(), pending.has_value()) << trial;
    ASSERT_EQ(checked.has_value(), validated.has_value()) << trial;
    if (!checked) {
      EXPECT_EQ(checked.error(), pending.error()) << trial;
      EXPECT_EQ(checked.error(), validated.error()) << trial;
      continue;
    }
    ++converted;
    ASSERT_EQ(pending->size(), p.transfers.size());
    for (std::size_t i = 0; i < pending->size(); ++i) {
      const PendingTransfer& t = (*pending)[i];
      // Each record's value index equals its position in the problem.
      EXPECT_EQ(t.value.first, i);
      std::set<std::uint16_t> tiles;
      for (const PendingDestination& d : t.destinations) {
        EXPECT_LT(d.tile, tile_count);
        // Destinations are distinct and in range. tiles(), partner included, stays below the tile
        // count.
        EXPECT_TRUE(tiles.insert(d.tile).second);
      }
      for (const std::uint16_t tile : t.tiles()) EXPECT_LT(tile, tile_count);
      EXPECT_EQ(t.partner.has_value(), t.width == P64);
      EXPECT_TRUE(t.payload_cycles().has_value());
      // A sorted list with no equal neighbours means source_elements is strictly increasing.
      EXPECT_TRUE(std::is_sorted(t.source_elements.begin(), t.source_elements.end()));
      EXPECT_EQ(std::adjacent_find(t.source_elements.begin(), t.source_elements.end()), t.source_elements.end());
    }
  }
  // This requires that enough random problems convert for the invariant checks above to mean
  // something.
  EXPECT_GT(converted, 100);
}

}  // namespace
}  // namespace kel_codegen::exchange
