// Reading rows back into timing, placing receive windows at an offset, and the
// property that ties the two route ends together: every prepared route's
// timing agrees with the row formulas, and a receiver's source takes effect
// one cycle after the sender's first send plus the multiplexer lead time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "RouteTiming.h"
#include "ScheduleReasonLookup.h"
#include "SenderRowTiming.h"
#include "WordNotation.h"
#include "kel_exchange/MulticastPlan.h"
#include "kel_exchange/PointToPointRoute.h"
#include "kel_exchange/PreparedTransfer.h"
#include "kel_exchange/ReceiveRowTiming.h"
#include "kel_exchange/ScheduledReceiverWindow.h"
#include "kel_exchange/Topology.h"

namespace kel_exchange {
namespace {

using namespace test_words;
/// First word of a paired send of n items carrying a Pic and an Xpic value.
constexpr std::uint32_t PairedSend(std::uint32_t n, std::uint32_t pic) {
  // Bits 28 to 31 are set, n − 1 goes in from bit 21 upward, and bit 18 of pic is copied into bit
  // 27. Test rows read that bit back as the paired format start, so PairedSend(1, 0x40001) sets it
  // and PairedSend(3, 0x100) does not.
  return 0xF0000000u | ((n - 1) << 21) | (((pic >> 18) & 1u) << 27);
}
// The low 18 bits of pic, with xpic shifted in above them. For example, PairedSendSecond(0x100, 5)
// gives 0x140100.
constexpr std::uint32_t PairedSendSecond(std::uint32_t pic, std::uint32_t xpic) { return (pic & 0x3FFFFu) | (xpic << 18); }

// The last cycle that can be represented. The overflow tests below choose bases so that one step
// lands exactly on this value or one cycle past it.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Builds the expected error for a reason text, so that expectations compare whole error values and
// not only their messages.
ExchangeError reason(const char* text) { return schedule_error_with(text); }

// Shorthand for the expected event lists: the cycle at which a control takes effect, the word that
// carries it, and its kind.
ReceiveEvent event(std::uint32_t cycle, std::uint32_t word, ReceiveEventKind kind) { return {cycle, word, kind}; }

using K = ReceiveEventKind;

// ---- sender_row_timing -------------------------------------------------------------

TEST(SenderRowTiming, WalksTheRowFromTheBase) {
  // Payload starts after Delay(10) at cycle 10. Send(64) and More(100) carry it to 10 + 64 + 100 =
  // 174, and the trailing Delay(4) puts the row's end at 178.
  const ExchangeRow row{Sync3, Delay(10), Send(64, 1), More(100, 1), Delay(4), Ret, 0, 0, 0};
  EXPECT_EQ(sender_row_timing(row, 0), (SenderRowTiming{10, 174, 178}));
  // The base only shifts all three values, here by 1000.
  EXPECT_EQ(sender_row_timing(row, 1000), (SenderRowTiming{1010, 1174, 1178}));
  // A send at the very start, no trailing words.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, Send(1, 2), Ret}, 0), (SenderRowTiming{0, 1, 1}));
  // Words after the return are not read.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, Send(3, 2), Ret, Delay(9), Send(5, 1)}, 0),
            (SenderRowTiming{0, 3, 3}));
  // The return may stand at the last word.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, Delay(1), Delay(1), Delay(1), Delay(1), Delay(1), Delay(1),
                                          Send(2, 1), Ret},
                              0),
            (SenderRowTiming{6, 8, 8}));
}

// A control-carrying send still advances the clock, so the payload after it starts later, but it
// does not count as payload. With a paired send, PairedSend(2, 0) takes cycles 0 and 1, the
// Delay(10) behind it is consumed as its second word, and Send(4) then runs from 2 to 6.
TEST(SenderRowTiming, ControlCarryingSendsAreNotPayload) {
  // A single-control send lasts its items but is no payload of the row.
  const std::uint32_t control_send = 0x70100000u | (3u << 21) | 0x80000u;
  // Guards the handmade word. If it were not recognised as a control send, the expectations below
  // would be testing an ordinary send instead.
  ASSERT_TRUE(is_control_send_word(control_send));
  // The control send lasts 4 cycles, so Send(2, 1) covers cycles 4 to 6. Payload start, payload
  // end and row end therefore read {4, 6, 6}.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, control_send, Send(2, 1), Ret}, 0), (SenderRowTiming{4, 6, 6}));
  // With the control send as the only send, the row has no payload and is rejected the same way as
  // a row that holds only delays.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, control_send, Ret}, 0).error(), reason("sender payload"));
  // A paired send is two words lasting its items; its second word is data,
  // here one that would read as Delay(10).
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, PairedSend(2, 0), Delay(10), Send(4, 1), Ret}, 0),
            (SenderRowTiming{2, 6, 6}));
}

TEST(SenderRowTiming, Errors) {
  // The first word must be exactly Sync3. A neighbouring value or a Ret in that position is
  // refused as a bad entry.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3 + 1, Send(1, 1), Ret}, 0).error(), reason("sender row entry"));
  EXPECT_EQ(sender_row_timing(ExchangeRow{Ret, Send(1, 1), Ret}, 0).error(), reason("sender row entry"));
  // A row that returns at once, or after delays only, has no payload to time.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, Ret}, 0).error(), reason("sender payload"));
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, Delay(3), Ret}, 0).error(), reason("sender payload"));
  // All nine words are read and none is Ret, so the walk runs off the end of the row.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, Send(1, 1), Delay(1), Delay(1), Delay(1), Delay(1), Delay(1),
                                          Delay(1), Delay(1)},
                              0)
                .error(),
            reason("sender row return"));
  // From base kMax, Send(1) would end at kMax + 1, which does not fit in 32 bits.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, Send(1, 1), Ret}, kMax).error(),
            reason("sender event horizon overflow"));
  // Here kMax − 16 + 16 = kMax is the send's start, and its one item would end past the last
  // cycle.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, Delay(16), Send(1, 1), Ret}, kMax - 16).error(),
            reason("sender event horizon overflow"));
  // One cycle earlier everything fits: start kMax − 1, with payload end and row end exactly at
  // kMax.
  EXPECT_EQ(sender_row_timing(ExchangeRow{Sync3, Delay(16), Send(1, 1), Ret}, kMax - 17),
            (SenderRowTiming{kMax - 1, kMax, kMax}));
}

// ---- receive_row_timing ------------------------------------------------------------

TEST(ReceiveRowTiming, PointToPointCountTenOnRowR) {
  // Each control word first advances the clock by its count, and the control takes effect at the
  // new cycle. Xpic(0, 113) lands at 113, the teardown 10 later at 123, and the pointer 42 + 2r
  // after that.
  const Topology topology = Topology::r817();
  // Receivers on fabric rows 0, 1 and 22.
  for (const std::uint16_t receiver : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{44}}) {
    // The pointer and the horizon depend on the receiver's fabric row r, so each case recomputes r
    // from its physical tile.
    const std::uint32_t r = route_row(topology.logical_to_physical()[receiver]);
    SCOPED_TRACE(r);
    const auto route = topology.point_to_point(0, receiver, 10);
    ASSERT_TRUE(route.has_value());
    // Finalising with sender tile 0 leaves the source word as Xpic(0, 113), which the event list
    // below expects.
    const auto row = finalize_point_receiver(route->receiver_template, 0);
    ASSERT_TRUE(row.has_value());
    const auto timing = receive_row_timing(*row, 0);
    ASSERT_TRUE(timing.has_value());
    EXPECT_EQ(timing->source, 113u);
    EXPECT_EQ(timing->teardown, 123u);
    // For row r = 1 (tile 2), this gives pointer 167 and horizon 182, the numbers the window tests
    // build on.
    EXPECT_EQ(timing->pointer, 165 + 2 * r);
    EXPECT_EQ(timing->horizon, 180 + 2 * r);
    EXPECT_EQ(timing->pointer_address, 0u);
    EXPECT_FALSE(timing->paired);
    // Ordinary point-to-point rows have no paired format, so neither format cycle is set.
    EXPECT_FALSE(timing->format_start.has_value());
    EXPECT_FALSE(timing->format_end.has_value());
    EXPECT_EQ(timing->events, (std::vector<ReceiveEvent>{event(113, Xpic(0, 113), K::Source),
                                                         event(123, Xpic(0x640, 10), K::Teardown),
                                                         event(165 + 2 * r, Pic(0, 2 * r + 42), K::Pointer)}));
  }
}

// Tile 2 sits on fabric row 1. The teardown follows the count in three regimes, and
// ordinary_expectation below encodes the same split.
TEST(ReceiveRowTiming, OrdinaryRowsAcrossTheCountBoundaries) {
  const Topology topology = Topology::r817();
  const std::uint32_t r = 1;  // logical tile 2
  const struct {
    // Each case pairs a count with its expected teardown and horizon, both relative to base 0.
    std::uint32_t count, teardown, horizon;
  } cases[] = {
      {1, 114, 171 + 2 * r},
      {51, 164, 221 + 2 * r},
      {52, 166 + 2 * r, 223 + 2 * r},
      {53, 166 + 2 * r, 223 + 2 * r},
      {54, 167 + 2 * r, 224 + 2 * r},
      {4148, 4261 + 2 * r, 4318 + 2 * r},
  };
  // For count 1, teardown is 113 + 1 and horizon is 113 + 57 + 2 + 1 = 173. At 52 the teardown
  // sits one past the pointer at 168. From 53 on, it is source + count + 2r, so 54 gives 169.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto route = topology.point_to_point(0, 2, c.count);
    ASSERT_TRUE(route.has_value());
    // Base 7 shifts every value by the same 7, including the count-dependent ones.
    const auto timing = receive_row_timing(*finalize_point_receiver(route->receiver_template, 0), 7);
    ASSERT_TRUE(timing.has_value());
    EXPECT_EQ(timing->source, 7 + 113u);
    EXPECT_EQ(timing->teardown, 7 + c.teardown);
    EXPECT_EQ(timing->pointer, 7 + 165 + 2 * r);
    EXPECT_EQ(timing->horizon, 7 + c.horizon);
  }
}

// The carrier runs from cycle 10 to 13. The Xpic(0x640, 3) after it advances to 16, and Delay(2)
// ends the row at 18.
TEST(ReceiveRowTiming, PairedSendCarriesBothControlsOneCycleAfterItStarts) {
  // Delay to 10, then a 3-cycle carrier with pointer 0x100 and source tile 5;
  // the release follows 3 cycles after the carrier.
  const ExchangeRow row{Sync3, Delay(10), PairedSend(3, 0x100), PairedSendSecond(0x100, 5), Xpic(0x640, 3), Delay(2),
                        Ret};
  const auto timing = receive_row_timing(row, 0);
  ASSERT_TRUE(timing.has_value());
  // The source and the pointer come from the carrier's two words and share cycle 11. The teardown
  // is a separate word.
  EXPECT_EQ(timing->events, (std::vector<ReceiveEvent>{event(11, 0x64000005, K::Source),
                                                       event(11, 0x60000100, K::Pointer),
                                                       event(16, Xpic(0x640, 3), K::Teardown)}));
  EXPECT_EQ(timing->source, 11u);
  EXPECT_EQ(timing->pointer, 11u);
  // The pointer value 0x100 is a word address, and the timing reports it in bytes as 0x400.
  EXPECT_EQ(timing->pointer_address, 0x400u);
  EXPECT_EQ(timing->teardown, 16u);
  EXPECT_EQ(timing->horizon, 18u);

  // A paired-format carrier: format start (Pic bit 18 from bit 27) with a
  // paired source, then the pointer and the format end and release.
  const ExchangeRow paired{Sync3,
                           PairedSend(1, 0x40001),
                           PairedSendSecond(0x40001, 0x2000 | 9),
                           Pic(0x40, 2),
                           Xpic(0x2640, 3),
                           Pic(0x40000, 1),
                           Ret};
  // The carrier starts at base 100, and its controls take effect at 101. The pointer then advances
  // 2 to 103, the release 3 to 106, and the format end 1 to 107, which is also the horizon because
  // nothing follows it.
  const auto p = receive_row_timing(paired, 100);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->events, (std::vector<ReceiveEvent>{event(101, 0x64002009, K::PairedSource),
                                                  event(101, 0x60040001, K::Format),
                                                  event(103, Pic(0x40, 2), K::PairedPointer),
                                                  event(106, Xpic(0x2640, 3), K::PairedTeardown),
                                                  event(107, Pic(0x40000, 1), K::Format)}));
  // The row counts as paired because it has a paired source and a format start, and the events
  // carry the paired kinds.
  EXPECT_TRUE(p->paired);
  EXPECT_EQ(p->format_start, 101u);
  EXPECT_EQ(p->format_end, 107u);
  // The pointer Pic(0x40, 2) is word address 0x40, so the byte address is 0x100.
  EXPECT_EQ(p->pointer_address, 0x100u);
  EXPECT_EQ(p->horizon, 107u);
}

// Each case names the row, its base, and the reason text that receive_row_timing must fail with.
TEST(ReceiveRowTiming, Errors) {
  const struct {
    const char* name;
    ExchangeRow row;
    std::uint32_t base;
    // Reason texts are matched through reason(), so a change in wording breaks only the matching
    // case.
    const char* reason;
  } cases[] = {
      {"entry", {Delay(1), Xpic(0, 1), Ret}, 0, "receive row entry"},
      {"no return", {Sync3, Xpic(0, 1), Xpic(0x640, 1), Pic(0, 1), Delay(1), Delay(1), Delay(1), Delay(1), Delay(1)},
       0, "receive row return"},
      {"empty row", {Sync3, Ret}, 0, "incomplete ordinary receive mux"},
      {"no teardown", {Sync3, Xpic(0, 1), Pic(0, 1), Ret}, 0, "incomplete ordinary receive mux"},
      {"no source", {Sync3, Xpic(0x640, 1), Pic(0, 1), Ret}, 0, "incomplete ordinary receive mux"},
      {"two sources", {Sync3, Xpic(0, 1), Xpic(3, 1), Xpic(0x640, 1), Ret}, 0, "multiple receive sources"},
      {"ordinary and paired source", {Sync3, Xpic(0, 1), Xpic(0x2003, 1), Ret}, 0, "multiple receive sources"},
      {"two teardowns", {Sync3, Xpic(0, 1), Xpic(0x640, 1), Xpic(0x2640, 1), Ret}, 0, "multiple receive teardowns"},
      {"two pointers", {Sync3, Xpic(0, 1), Pic(0, 1), Pic(4, 1), Xpic(0x640, 1), Ret}, 0, "multiple receive pointers"},
      {"two format starts", {Sync3, Pic(0x40001, 1), Pic(0x40002, 1), Pic(0x40000, 1), Ret}, 0,
       "multiple paired format starts"},
      {"two format ends", {Sync3, Pic(0x40001, 1), Pic(0x40000, 1), Pic(0x40000, 1), Ret}, 0,
       "multiple paired format ends"},
      {"format value 3", {Sync3, Pic(0x40003, 1), Ret}, 0, "paired receive format value"},
      {"paired without end", {Sync3, Pic(0x40001, 1), Pic(0, 2), Ret}, 0, "incomplete paired receive format"},
      {"paired source in an ordinary row", {Sync3, Xpic(0x2000, 1), Xpic(0x640, 1), Pic(0, 1), Ret}, 0,
       "incomplete paired receive format"},
      {"paired release in an ordinary row", {Sync3, Xpic(0, 1), Xpic(0x2640, 1), Pic(0, 1), Ret}, 0,
       "incomplete paired receive format"},
      {"control overflow", {Sync3, Xpic(0, 2), Xpic(0x640, 1), Ret}, kMax - 1, "receive event horizon overflow"},
      {"delay overflow", {Sync3, Xpic(0, 1), Xpic(0x640, 1), Delay(1), Ret}, kMax - 2,
       "receive event horizon overflow"},
      {"carrier at the last cycle", {Sync3, PairedSend(1, 0), PairedSendSecond(0, 0), Ret}, kMax,
       "receive event horizon overflow"},
      {"carrier overflow", {Sync3, PairedSend(4, 0), PairedSendSecond(0, 0), Ret}, kMax - 3,
       "receive event horizon overflow"},
  };
  // The cases cover a missing entry or return, incomplete or duplicated controls, bad format
  // values, paired controls in ordinary rows, and clock steps past kMax. From kMax − 2, for
  // example, Xpic(0, 1) and Xpic(0x640, 1) reach kMax exactly, and one more Delay(1) overflows.
  for (const auto& c : cases) EXPECT_EQ(receive_row_timing(c.row, c.base).error(), reason(c.reason)) << c.name;
  // Right at the edge of the cycle range.
  EXPECT_TRUE(receive_row_timing(ExchangeRow{Sync3, Xpic(0, 1), Xpic(0x640, 1), Ret}, kMax - 2).has_value());
}

// receive_row_timing_from_base adds the base to every event cycle. It checks each sum instead of
// letting it wrap.
TEST(ReceiveRowTiming, FromBaseShiftsOrFailsWithoutWrapping) {
  const std::vector<ReceiveEvent> events{event(0, Xpic(0, 1), K::Source), event(20, Pic(0, 1), K::Pointer)};
  const auto moved = receive_row_timing_from_base(events, 100);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, (std::vector<ReceiveEvent>{event(100, Xpic(0, 1), K::Source), event(120, Pic(0, 1), K::Pointer)}));
  // The latest event is at 20, so base kMax − 20 puts it exactly on kMax, while base kMax − 19
  // would push it one past.
  EXPECT_TRUE(receive_row_timing_from_base(events, kMax - 20).has_value());
  EXPECT_EQ(receive_row_timing_from_base(events, kMax - 19).error(), reason("receive offset overflow"));
  // An empty event list succeeds even at base kMax, because there is nothing to shift.
  EXPECT_TRUE(receive_row_timing_from_base({}, kMax).value().empty());
}

// ---- scheduled_receive_window --------------------------------------------------------

class WindowFixture : public ::testing::Test {
 protected:
  /// Timing of the point-to-point receiver row 0 -> 2 (fabric row 1): source
  /// 113, pointer 167, release 113 + count (count <= 51).
  ReceiveRowTiming ordinary(std::uint32_t count, std::uint32_t pointer_word_address = 0) const {
    // The route from tile 0 to tile 2 is the same one the fixture comment above describes, with
    // fabric row 1.
    const auto route = topology.point_to_point(0, 2, count);
    auto row = finalize_point_receiver(route.value().receiver_template, 0).value();
    // ORs the requested word address into every Pic word, so the row's pointer carries it. The
    // default of 0 leaves the row unchanged.
    for (std::uint32_t& w : row)
      if (is_pic_word(w)) w |= pointer_word_address;
    return receive_row_timing(row, 0).value();
  }
  /// Timing of the paired receiver row of tile 3 from tile 0 (no own source):
  /// format start 54, pointer 56, format end 54 + count, horizon 61 + count.
  ReceiveRowTiming paired(std::uint32_t count) const {
    // The receiver list names tiles 3 and 2, and receiver_rows[0] is tile 3's row.
    const auto plan = topology.paired_multicast(0, std::vector<std::uint16_t>{3, 2}, count);
    return receive_row_timing(plan.value().receiver_rows[0], 0).value();
  }

  // Every window test uses this one topology, so the cycle numbers in the comments hold only for
  // it.
  const Topology topology = Topology::r817();
};

TEST_F(WindowFixture, PlacesAnOrdinaryRowAtAnOffset) {
  // Offset 1000 with 10 items: source 1113, source end 1113 + 10, pointer 1167, and payload end
  // 1167 + 10.
  const auto window = scheduled_receive_window(ordinary(10), 1000, 10, std::nullopt);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->source_cycle, 1113u);
  EXPECT_EQ(window->source_end, 1123u);
  EXPECT_EQ(window->pointer_cycle, 1167u);
  EXPECT_EQ(window->payload_end, 1177u);
  // The row horizon 182 plus the offset gives 1182. This is later than both item ends.
  EXPECT_EQ(window->horizon, 1182u);  // the row's own end
  EXPECT_EQ(window->pointer_address, 0u);
  EXPECT_FALSE(window->continues_format);
  // The events move by the offset but keep their words, so the teardown still reads as Xpic(0x640,
  // 10).
  EXPECT_EQ(window->events, (std::vector<ReceiveEvent>{event(1113, Xpic(0, 113), K::Source),
                                                       event(1123, Xpic(0x640, 10), K::Teardown),
                                                       event(1167, Pic(0, 44), K::Pointer)}));
}

// The window's release comes from the item count passed in, not from the row's own teardown.
TEST_F(WindowFixture, ReleaseFollowsTheItemCount) {
  // 60 words: the row releases after the pointer, the window after the items.
  const ReceiveRowTiming row = ordinary(60);
  // With count 60 on fabric row 1, the row's teardown is source + count + 2r = 175.
  ASSERT_EQ(row.teardown, 113u + 2 + 60);
  const auto window = scheduled_receive_window(row, 0, 30, std::nullopt);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->source_end, 143u);
  // With 30 items, source end 113 + 30 = 143 lies before the pointer at 167, so the teardown event
  // is rewritten to that cycle and stays second in the list.
  EXPECT_EQ(window->events[1], event(143, Xpic(0x640, 8), K::Teardown));
  EXPECT_EQ(window->events[2].kind, K::Pointer);
  // The horizon is the latest of source end, payload end and row end.
  EXPECT_EQ(scheduled_receive_window(row, 0, 1000, std::nullopt)->horizon, 167u + 1000);
  EXPECT_EQ(scheduled_receive_window(row, 0, 5, std::nullopt)->horizon, row.horizon);
}

// Fifty-four items end the source at 113 + 54 = 167, the pointer's cycle. A teardown may share
// that cycle.
TEST_F(WindowFixture, SimultaneousControls) {
  // Release moved onto the pointer: allowed.
  const auto shared = scheduled_receive_window(ordinary(10), 0, 54, std::nullopt);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->events[1].cycle, 167u);
  // Zero items put the release on the source cycle 113. That combination is refused.
  EXPECT_EQ(shared->events[2].cycle, 167u);
  // Release moved onto the source: not encodable.
  EXPECT_EQ(scheduled_receive_window(ordinary(10), 0, 0, std::nullopt).error(),
            reason("incompatible simultaneous receive controls"));
  // A paired pointer never shares a cycle: format start 54, pointer 56, end 56.
  ReceiveRowTiming crowded = paired(64);
  // The paired row has format start 54, pointer 56, and format end 54 + 64 = 118. Moving the last
  // event, the format end, onto 56 makes it collide with the pointer.
  crowded.events.back().cycle = 56;
  EXPECT_EQ(scheduled_receive_window(crowded, 0, 64, std::nullopt).error(),
            reason("incompatible simultaneous receive controls"));
}

// The controls land at cycles 1 (source), 3 (teardown) and 5 (pointer), and Delay(27) carries the
// row to 32.
TEST_F(WindowFixture, OffsetAndCountOverflow) {
  // A row 32 cycles long whose events all lie before cycle 16.
  const ExchangeRow row{Sync3, Xpic(0, 1), Xpic(0x640, 2), Pic(0, 2), Delay(27), Ret};
  const auto timing = receive_row_timing(row, 0);
  ASSERT_TRUE(timing.has_value());
  ASSERT_EQ(timing->horizon, 32u);
  // Offset 0xFFFFFFF0 is kMax − 15. The events at 1, 3 and 5 still fit, but the row end at 32 does
  // not.
  EXPECT_EQ(scheduled_receive_window(*timing, 0xFFFFFFF0u, 1, std::nullopt).error(), reason("receive offset overflow"));
  // Offset kMax − 32 puts the row end exactly on kMax. The call that follows uses kMax − 31, which
  // pushes it one past while every event still fits.
  EXPECT_TRUE(scheduled_receive_window(*timing, kMax - 32, 1, std::nullopt).has_value());
  // The events fit, the row end does not.
  EXPECT_EQ(scheduled_receive_window(*timing, kMax - 31, 1, std::nullopt).error(), reason("receive offset overflow"));
  // Source at 1, pointer at 5.
  EXPECT_EQ(scheduled_receive_window(*timing, 0, kMax, std::nullopt).error(),
            reason("receive source timing overflow"));
  // Source end is 1 plus the items, so kMax items overflow it. Payload end is 5 plus the items, so
  // kMax − 4 overflows it while the source end kMax − 3 still fits.
  EXPECT_EQ(scheduled_receive_window(*timing, 0, kMax - 4, std::nullopt).error(),
            reason("receive payload timing overflow"));
  // With kMax − 5 items, the payload end reaches kMax exactly.
  EXPECT_TRUE(scheduled_receive_window(*timing, 0, kMax - 5, std::nullopt).has_value());
}

TEST_F(WindowFixture, MissingSourceOrPointer) {
  // An ordinary row whose source was cleared has no cycle from which to start the window.
  ReceiveRowTiming no_source = ordinary(10);
  no_source.source.reset();
  EXPECT_EQ(scheduled_receive_window(no_source, 0, 1, std::nullopt).error(), reason("receive source timing"));
  // A paired row without a pointer reads back fine but cannot be placed.
  const auto no_pointer = receive_row_timing(ExchangeRow{Sync3, Pic(0x40001, 5), Pic(0x40000, 10), Delay(7), Ret}, 0);
  ASSERT_TRUE(no_pointer.has_value());
  // A window needs a pointer cycle, so the placement fails even though the row itself reads back.
  EXPECT_EQ(scheduled_receive_window(*no_pointer, 0, 1, std::nullopt).error(), reason("receive pointer event"));
}

// Tile 3 has no source of its own, so the format start 54 + 10 = 64 stands in as the source cycle.
TEST_F(WindowFixture, PairedRowWithoutOwnSourceStartsAtItsFormat) {
  const auto window = scheduled_receive_window(paired(64), 10, 64, std::nullopt);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->source_cycle, 64u);
  // The ends follow from the items: 64 + 64 = 128 from the format start, and 66 + 64 = 130 from
  // the pointer at 56 + 10. The horizon is 61 + 64 + 10 = 135.
  EXPECT_EQ(window->source_end, 128u);
  EXPECT_EQ(window->pointer_cycle, 66u);
  EXPECT_EQ(window->payload_end, 130u);
  EXPECT_EQ(window->horizon, 135u);
  // The window has three events: format start, paired pointer and format end.
  ASSERT_EQ(window->events.size(), 3u);
  EXPECT_EQ(window->events[1].kind, K::PairedPointer);
}

TEST_F(WindowFixture, PointerReuse) {
  // Pointer word address 0x40, byte address 0x100.
  const ReceiveRowTiming row = ordinary(10, 0x40);
  ASSERT_EQ(row.pointer_address, 0x100u);
  // Counts pointer events, which is how a reused pointer shows up as a missing event.
  const auto pointers = [](const ScheduledReceiverWindow& w) {
    return std::count_if(w.events.begin(), w.events.end(), [](const ReceiveEvent& e) { return e.kind == K::Pointer; });
  };
  ReceiveState state;
  state.next_address = 0x100;
  // The previous stream's next address equals the row's pointer address, so the pointer is already
  // in place and its event is dropped.
  const auto reused = scheduled_receive_window(row, 500, 10, state);
  ASSERT_TRUE(reused.has_value());
  EXPECT_EQ(pointers(*reused), 0);
  // The window still reports where the pointer would be.
  EXPECT_EQ(reused->pointer_cycle, 667u);
  EXPECT_EQ(reused->pointer_address, 0x100u);

  // A different next address, an unknown one, a paired previous stream, or no previous state at
  // all each keep the pointer event.
  state.next_address = 0x104;
  EXPECT_EQ(pointers(*scheduled_receive_window(row, 500, 10, state)), 1);
  state.next_address.reset();
  EXPECT_EQ(pointers(*scheduled_receive_window(row, 500, 10, state)), 1);
  state.next_address = 0x100;
  state.paired = true;
  EXPECT_EQ(pointers(*scheduled_receive_window(row, 500, 10, state)), 1);
  EXPECT_EQ(pointers(*scheduled_receive_window(row, 500, 10, std::nullopt)), 1);
  // Both addresses unknown also counts as the same place.
  ReceiveRowTiming unknown = row;
  unknown.pointer_address.reset();
  EXPECT_EQ(pointers(*scheduled_receive_window(unknown, 500, 10, ReceiveState{})), 0);
}

// A paired window continues the previous format only when the state is paired, has format value 1,
// and has a format end equal to the window's absolute format start.
TEST_F(WindowFixture, ContinuedPairedFormatDropsItsStart) {
  const ReceiveRowTiming row = paired(64);
  ASSERT_EQ(row.format_start, 54u);
  const auto formats = [](const ScheduledReceiverWindow& w) {
    return std::count_if(w.events.begin(), w.events.end(), [](const ReceiveEvent& e) { return e.kind == K::Format; });
  };
  ReceiveState state;
  state.paired = true;
  state.format = 1;
  // Offset 200 plus format start 54 gives 254, which matches the format end here, so the format
  // continues.
  state.format_end = 254;  // the absolute format start at offset 200
  const auto continued = scheduled_receive_window(row, 200, 64, state);
  ASSERT_TRUE(continued.has_value());
  EXPECT_TRUE(continued->continues_format);
  // Only the format end remains among the format events, and the paired pointer moves to the
  // front.
  EXPECT_EQ(formats(*continued), 1);
  EXPECT_EQ(continued->events.front().kind, K::PairedPointer);

  // Each variant below breaks one condition, so the window keeps both format events and does not
  // continue the format.
  const auto fresh = [&](ReceiveState s, std::uint32_t offset) {
    const auto w = scheduled_receive_window(row, offset, 64, s);
    EXPECT_TRUE(w.has_value());
    EXPECT_FALSE(w->continues_format);
    EXPECT_EQ(formats(*w), 2);
  };
  // At offset 201 the format starts at 255, one past the previous format's end at 254.
  fresh(state, 201);  // the previous format ended elsewhere
  ReceiveState other_value = state;
  other_value.format = 2;
  fresh(other_value, 200);
  ReceiveState no_value = state;
  no_value.format.reset();
  fresh(no_value, 200);
  ReceiveState no_end = state;
  no_end.format_end.reset();
  fresh(no_end, 200);
  // Paired rows never reuse a pointer.
  ReceiveState same_address = state;
  // Even with a matching next address, the pointer stays. The two events are the pointer and the
  // format end, because only the format start is dropped.
  same_address.next_address = row.pointer_address;
  EXPECT_EQ(scheduled_receive_window(row, 200, 64, same_address)->events.size(), 2u);
}

// A moved window either matches a fresh computation at the new offset or refuses the move and
// keeps the window unchanged. No outcome in between is accepted.
TEST_F(WindowFixture, MovedWindowEqualsTheWindowComputedAtItsNewOffset) {
  // Ordinary and paired rows after no stream, a stream whose pointer it
  // reuses, and a paired stream whose format it continues at one offset only;
  // offsets anywhere, also where moving on would pass the last cycle.
  std::mt19937 rng(20261214);
  // The rows cover counts on both sides of 51 and 52, a pointer at byte address 0x100 for the
  // reuse cases, and two paired lengths.
  const std::vector<ReceiveRowTiming> rows{ordinary(1), ordinary(10, 0x40), ordinary(51), ordinary(52),
                                           ordinary(70), paired(64), paired(300)};
  int moved = 0;
  int refused = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const ReceiveRowTiming& row = rows[rng() % rows.size()];
    // Paired rows need items matching their format span, for example 64 for paired(64). Ordinary
    // rows use 10.
    const std::uint32_t items = row.paired ? (row.format_end.value() - row.format_start.value()) : 10;
    const std::uint32_t from =
        rng() % 4 == 0 ? kMax - static_cast<std::uint32_t>(rng() % 2000) : static_cast<std::uint32_t>(rng() % 5000);
    // A third of the trials do not move at all. The others move up to 39 cycles, clamped so that
    // `to` never wraps past kMax.
    const std::uint32_t to = rng() % 3 == 0 ? from : from + std::min<std::uint32_t>(kMax - from, rng() % 40);
    std::optional<ReceiveState> previous;
    switch (rng() % 4) {
      case 0: break;
      // Next address 0x100 equals ordinary(10, 0x40)'s pointer address, which allows reuse for
      // that row. 0x104 never matches.
      case 1: previous.emplace().next_address = 0x100; break;
      case 2: previous.emplace().next_address = 0x104; break;
      default: {
        // The format ends where the row's format starts at some offset near `from`.
        const std::uint32_t at = from + static_cast<std::uint32_t>(rng() % 40);
        // Only rows with a format start can continue one, and the sum must not wrap. Otherwise the
        // trial runs with no previous state.
        if (row.format_start && at <= kMax - *row.format_start) {
          ReceiveState& open = previous.emplace();
          open.format = 1;
          // The open format ends where this row's format would start at offset `at`. Continuation
          // therefore applies when the window sits at `at`, and not at other offsets.
          open.format_end = at + *row.format_start;
          open.paired = true;
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << " from " << from << " to " << to);
    auto window = scheduled_receive_window(row, from, items, previous);
    // Placements that already fail at `from` have nothing to move.
    if (!window) continue;
    // Keeps a copy so a refused move can be checked for leaving the window untouched.
    const ScheduledReceiverWindow before = *window;
    if (move_receive_window(row, from, to, previous, *window)) {
      ++moved;
      const auto computed = scheduled_receive_window(row, to, items, previous);
      ASSERT_TRUE(computed.has_value());
      EXPECT_EQ(*window, *computed);
    } else {
      ++refused;
      EXPECT_EQ(*window, before);
    }
  }
  // Both outcomes must be reached often, or the property would have been checked on one branch
  // only.
  EXPECT_GT(moved, 1000);
  EXPECT_GT(refused, 20);
}

// ---- prepare and the route/timing agreement -------------------------------------------

TEST(Prepare, RefersToItsPlanAndPropagatesRowErrors) {
  const Topology topology = Topology::r817();
  const auto plan = topology.multicast(0, std::vector<std::uint16_t>{2, 3}, 10, 0);
  ASSERT_TRUE(plan.has_value());
  const auto prepared = plan->prepare();
  ASSERT_TRUE(prepared.has_value());
  // The prepared transfer points at the plan it came from, so the plan must outlive it.
  EXPECT_EQ(prepared->plan, &*plan);
  EXPECT_EQ(prepared->send_start, 31u);
  EXPECT_EQ(prepared->send_end, 41u);
  EXPECT_EQ(prepared->sender_horizon, 41u);
  ASSERT_EQ(prepared->receive_rows.size(), 2u);

  MulticastPlan broken_sender = *plan;
  // Zeroing the sender's entry word makes the sender row invalid, and prepare must pass that row's
  // error through unchanged.
  broken_sender.sender_row[0] = 0;
  EXPECT_EQ(broken_sender.prepare().error(), reason("sender row entry"));
  MulticastPlan broken_receiver = *plan;
  // A bad entry in the second receiver row surfaces with the receive-row reason.
  broken_receiver.receiver_rows[1][0] = 0;
  EXPECT_EQ(broken_receiver.prepare().error(), reason("receive row entry"));
}

/// Receiver row timing expected of an ordinary row whose source takes effect
/// at `source`.
struct OrdinaryExpectation {
  // All four values are absolute cycles.
  std::uint32_t source, teardown, pointer, horizon;
};

// For source 113, count 52 and row 1: pointer 113 + 2 + 52 = 167, teardown 168, and horizon 113 +
// 57 + 2 + 52 + 1 = 225, matching the table in OrdinaryRowsAcrossTheCountBoundaries.
OrdinaryExpectation ordinary_expectation(std::uint32_t source, std::uint32_t count, std::uint32_t row) {
  const std::uint32_t pointer = source + 2 * row + 52;
  // Up to 51 items release with the count. Exactly 52 release one past the pointer. Larger counts
  // add the 2r that the pointer also carries.
  const std::uint32_t teardown = count <= 51 ? source + count : count == 52 ? pointer + 1 : source + count + 2 * row;
  // The count of 52 adds one cycle, the same shift its teardown has relative to the pointer.
  const std::uint32_t horizon = source + 57 + 2 * row + count + (count == 52 ? 1 : 0);
  return {source, teardown, pointer, horizon};
}

// Checks only the values the route formulas fix. Events and pointer addresses are left to the
// callers.
void expect_ordinary(const ReceiveRowTiming& t, const OrdinaryExpectation& e) {
  EXPECT_EQ(t.source, e.source);
  EXPECT_EQ(t.teardown, e.teardown);
  EXPECT_EQ(t.pointer, e.pointer);
  EXPECT_EQ(t.horizon, e.horizon);
  EXPECT_FALSE(t.paired);
}

class RouteAgreement : public ::testing::Test {
 protected:
  // Formulas and mux times work on physical tiles, while the topology's route calls take logical
  // ones.
  std::uint16_t phys(std::uint16_t logical) const { return topology.logical_to_physical()[logical]; }
  std::uint16_t any_tile() { return static_cast<std::uint16_t>(tile(rng)); }
  // About half the counts fall in 1 to 70, where the row regimes change. The rest span the full
  // word range.
  std::uint32_t any_count() {
    // Mostly small counts, where the row layouts differ, and some of any size.
    return small(rng) ? std::uniform_int_distribution<std::uint32_t>(1, 70)(rng)
                      : std::uniform_int_distribution<std::uint32_t>(1, kMaxExchangeWords)(rng);
  }

  const Topology topology = Topology::r817();
  // Fixed seeds make each failing trial reproducible from its trace message.
  std::mt19937 rng{20240611};
  std::uniform_int_distribution<int> tile{0, Topology::kR817Tiles - 1};
  std::bernoulli_distribution small{0.5};
};

TEST_F(RouteAgreement, PointToPoint) {
  for (int trial = 0; trial < 3000; ++trial) {
    const std::uint16_t sender = any_tile();
    std::uint16_t receiver = any_tile();
    // A tile does not send to itself, so an equal draw moves the receiver to the next tile,
    // wrapping at the end.
    if (receiver == sender) receiver = static_cast<std::uint16_t>((receiver + 1) % Topology::kR817Tiles);
    const std::uint32_t count = any_count();
    SCOPED_TRACE(testing::Message() << sender << " -> " << receiver << " x" << count);
    // h is the multiplexer lead from sender to receiver. It can be negative.
    const std::int32_t h = time_to_mux(phys(sender), phys(receiver));

    const auto route = topology.point_to_point(sender, receiver, count);
    ASSERT_TRUE(route.has_value());
    const auto row = finalize_point_receiver(route->receiver_template, phys(sender));
    ASSERT_TRUE(row.has_value());
    // A single-receiver plan lets prepare time both ends of the point-to-point route together.
    const MulticastPlan plan{{*row}, route->sender_row};
    const auto prepared = plan.prepare();
    ASSERT_TRUE(prepared.has_value());

    // The sender starts at 112 − h, so its first send plus h plus one lands on source 113 for
    // every pair of tiles.
    const auto send_start = static_cast<std::uint32_t>(112 - h);
    EXPECT_EQ(prepared->send_start, send_start);
    EXPECT_EQ(prepared->send_end, send_start + count);
    // The sender row is never shorter than 6 cycles, even when the send ends earlier.
    EXPECT_EQ(prepared->sender_horizon, std::max(send_start + count, 6u));
    const ReceiveRowTiming& t = prepared->receive_rows.at(0);
    // The timings are compared as 64-bit values so that a negative h cannot wrap the sum.
    EXPECT_EQ(static_cast<std::int64_t>(*t.source), std::int64_t{send_start} + h + 1);
    expect_ordinary(t, ordinary_expectation(113, count, route_row(phys(receiver))));
    EXPECT_EQ(t.pointer_address, 0u);
    // The low 13 bits of the first event, the source word, hold the physical sender tile that
    // finalize_point_receiver wrote in.
    EXPECT_EQ(t.events.front().word & 0x1FFFu, phys(sender));
  }
}

TEST_F(RouteAgreement, Multicast) {
  for (int trial = 0; trial < 2000; ++trial) {
    const std::uint16_t sender = any_tile();
    std::vector<std::uint16_t> receivers;
    const int wanted = std::uniform_int_distribution<int>(1, 5)(rng);
    // Draws distinct receivers. The sender itself is excluded only when it would be the single
    // receiver.
    while (static_cast<int>(receivers.size()) < wanted) {
      const std::uint16_t r = any_tile();
      if (std::find(receivers.begin(), receivers.end(), r) != receivers.end()) continue;
      if (wanted == 1 && r == sender) continue;
      receivers.push_back(r);
    }
    const std::uint32_t count = any_count();
    // A random offset in 0 to 200 delays the whole transfer by that many cycles.
    const std::uint32_t offset = std::uniform_int_distribution<std::uint32_t>(0, 200)(rng);
    SCOPED_TRACE(testing::Message() << sender << " x" << count << " +" << offset << " to " << receivers.size());

    const auto plan = topology.multicast(sender, receivers, count, offset);
    ASSERT_TRUE(plan.has_value());
    const auto prepared = plan->prepare();
    ASSERT_TRUE(prepared.has_value());

    std::int32_t earliest = std::numeric_limits<std::int32_t>::max();
    for (std::uint16_t r : receivers) earliest = std::min(earliest, time_to_mux(phys(sender), phys(r)));
    // If any lead is negative, the sender waits that many cycles so no receiver is reached before
    // cycle 0. The offset is added on top.
    const auto first_send = static_cast<std::uint32_t>(std::max(0, -earliest)) + offset;
    EXPECT_EQ(prepared->send_start, first_send);
    EXPECT_EQ(prepared->send_end, first_send + count);
    EXPECT_EQ(prepared->sender_horizon, std::max(first_send + count, 6u));
    ASSERT_EQ(prepared->receive_rows.size(), receivers.size());
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const std::int32_t h = time_to_mux(phys(sender), phys(receivers[i]));
      // Each receiver's source again falls one cycle after the first send plus its own lead.
      const auto source = static_cast<std::uint32_t>(static_cast<std::int64_t>(first_send) + h + 1);
      expect_ordinary(prepared->receive_rows[i], ordinary_expectation(source, count, route_row(phys(receivers[i]))));
      // Multicast receivers all get the same pointer: word address 0x14000, which is 4 × 0x14000
      // in bytes.
      EXPECT_EQ(prepared->receive_rows[i].pointer_address, 4u * 0x14000);
    }
  }
}

TEST_F(RouteAgreement, PairedMulticast) {
  int coincident = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const std::uint16_t sender = any_tile();
    std::vector<std::uint16_t> receivers;
    const int pairs = std::uniform_int_distribution<int>(1, 3)(rng);
    while (static_cast<int>(receivers.size()) < 2 * pairs) {
      const std::uint16_t r = any_tile();
      // Receivers come in logical pairs r and r ^ 1. A pair that contains the sender is skipped,
      // and a drawn r already present skips the whole pair.
      if ((r | 1) == (sender | 1) || std::find(receivers.begin(), receivers.end(), r) != receivers.end()) continue;
      receivers.push_back(r);
      receivers.push_back(r ^ 1);
    }
    // Shuffling checks that results do not depend on the order of the receiver list.
    std::shuffle(receivers.begin(), receivers.end(), rng);
    // Counts start at 64, about half of them up to 110 and the rest up to 4148.
    const std::uint32_t count = std::uniform_int_distribution<std::uint32_t>(64, small(rng) ? 110 : 4148)(rng);
    SCOPED_TRACE(testing::Message() << sender << " x" << count << " to " << receivers.size());

    // The reference model of the paired rows.
    const std::uint16_t s = phys(sender);
    std::int32_t common = std::numeric_limits<std::int32_t>::max();
    for (std::uint16_t r : receivers)
      common = std::min(common, std::max(time_to_mux(s, phys(r)), time_to_mux(s, phys(r) ^ 2)));
    bool clash = false;
    for (std::uint16_t r : receivers) {
      const std::uint32_t rr = route_row(phys(r));
      // A receiver that is reached before its partner clashes when the count equals 2 × row + 51
      // or 2 × row + 53. For row 1 those counts are 53 and 55.
      if (time_to_mux(s, phys(r)) < time_to_mux(s, phys(r) ^ 2) && (count == 2 * rr + 51 || count == 2 * rr + 53))
        clash = true;
    }

    const auto plan = topology.paired_multicast(sender, receivers, count);
    // When the model predicts a clash, the plan must fail with that reason, and the trial stops
    // there.
    if (clash) {
      ++coincident;
      EXPECT_EQ(plan.error(), reason("paired receive coincident controls"));
      continue;
    }
    ASSERT_TRUE(plan.has_value());
    const auto prepared = plan->prepare();
    ASSERT_TRUE(prepared.has_value());

    std::int32_t earliest = std::numeric_limits<std::int32_t>::max();
    for (std::uint16_t r : receivers) earliest = std::min(earliest, time_to_mux(s, phys(r)));
    // As in Multicast, a negative earliest lead delays the first send, but paired plans take no
    // offset.
    const auto first_send = static_cast<std::uint32_t>(std::max(0, -earliest));
    EXPECT_EQ(prepared->send_start, first_send);
    EXPECT_EQ(prepared->send_end, first_send + count);
    EXPECT_EQ(prepared->sender_horizon, first_send + count);
    // Two receivers give the direction code of the first receiver with bit 2 set. More receivers
    // give 7.
    const std::uint32_t control = receivers.size() == 2 ? (direction(s, phys(receivers[0])).code | 4) : 7;
    // The checked word is at index 2 when the first send is delayed and at index 1 otherwise.
    EXPECT_EQ(send_control(plan->sender_row[first_send > 0 ? 2 : 1]), control);

    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const std::uint16_t r = phys(receivers[i]);
      const std::int32_t own = time_to_mux(s, r);
      const std::int32_t partner = time_to_mux(s, r ^ 2);
      // p is the later of the two leads, shifted so that the smallest such value, common, becomes
      // at least 1.
      const auto p = static_cast<std::uint32_t>(std::max(own, partner) + std::max(0, 1 - common));
      // For example, p = 3 on row 1 gives format start 3 + 2 + 51 = 56, pointer 58, format end 56
      // + count, and horizon 56 + count + 7.
      const std::uint32_t start = p + 2 * route_row(r) + 51;
      const ReceiveRowTiming& t = prepared->receive_rows[i];
      EXPECT_TRUE(t.paired);
      EXPECT_EQ(t.format_start, start);
      EXPECT_EQ(t.pointer, start + 2);
      EXPECT_EQ(t.format_end, start + count);
      EXPECT_EQ(t.horizon, start + count + 7);
      EXPECT_EQ(t.pointer_address, 0u);
      // Only the receiver reached before its partner carries its own source and teardown. The
      // other starts at its format, as in PairedRowWithoutOwnSourceStartsAtItsFormat.
      if (own < partner) {
        EXPECT_EQ(t.source, p);
        EXPECT_EQ(t.teardown, p + count);
      } else {
        EXPECT_FALSE(t.source.has_value());
        EXPECT_FALSE(t.teardown.has_value());
      }
      // The row takes a window at the transfer's start.
      EXPECT_TRUE(scheduled_receive_window(t, 0, count, std::nullopt).has_value());
    }
  }
  // Guards the clash branch: the fixed seed must reach at least one clashing count.
  EXPECT_GT(coincident, 0) << "the sample should include clashing counts";
}

}  // namespace
}  // namespace kel_exchange
