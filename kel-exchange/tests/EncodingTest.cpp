// Tile program encoder: exact words for representative schedules, every
// reachable failure reason, rollback of the public steps, resumption from a
// base, and the encoding cache of a tile schedule.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "EncodingTestSupport.h"
#include "encoding/EncodingSteps.h"
#include "kel_exchange/InstructionWord.h"
#include "kel_exchange/TileProgramSchedule.h"
#include "kel_exchange/encoding/Encoding.h"

namespace kel_exchange {
namespace {

using namespace encoding_test;
using Words = std::vector<std::uint32_t>;
// kEvenWord asks a step to leave any paired carrier, and with it the end of its own output, at an
// even word index; kAnyWord lets words fall at any index. The receive-record test below shows the
// difference: the same pair gets one delay before its carrier under kAnyWord and two under
// kEvenWord.
constexpr encoding::PairAlignment kAnyWord = encoding::PairAlignment::Any;
constexpr encoding::PairAlignment kEvenWord = encoding::PairAlignment::EvenWord;

// The word every encoded program in these expectations ends with; a schedule with no rows, no
// events and a horizon of 0 encodes to this word alone.
constexpr std::uint32_t kReturn = 0x43A00000;

// Encodes from scratch and returns the words, so each expectation built on it also checks that the
// program lasts exactly the horizon. On failure it records a non-fatal failure with the error's
// debug text and returns an empty list, so the caller's comparison fails visibly instead of
// reading a missing value.
Words words_of(const std::vector<ScheduledSenderRow>& rows, const std::vector<ReceiveEvent>& events,
               std::uint32_t horizon) {
  auto encoded = encode(rows, events, horizon);
  EXPECT_TRUE(encoded.has_value()) << (encoded ? "" : encoded.error().debug());
  if (!encoded) return {};
  EXPECT_EQ(program_cycles(to_vector(encoded->words)), horizon);
  return to_vector(encoded->words);
}

// Flattens a step's result to one string so success and each failure reason compare with a single
// EXPECT_EQ; a case that expects a reason but succeeds shows "<ok>" in the failure message.
std::string reason_of(const std::expected<void, ExchangeError>& r) {
  return r ? std::string("<ok>") : std::string(r.error().reason());
}

// ---------------------------------------------------------------------------
// Receive controls between sends.

TEST(EncodingReceiveControls, EmptyScheduleIsDelaysAndReturn) {
  // Horizons 0, 10 and 600000 give zero, one and two delay words before the return: the longest
  // horizon does not fit one delay word and is split.
  EXPECT_EQ(words_of({}, {}, 0), (Words{kReturn}));
  EXPECT_EQ(words_of({}, {}, 10), (Words{0x40A00009, kReturn}));
  EXPECT_EQ(words_of({}, {}, 600000), (Words{0x40A7FFFF, 0x40A127BF, kReturn}));
  // With no control and no send there is nothing to resume after, so the encoding leaves no
  // checkpoint.
  auto encoded = encode({}, {}, 10);
  ASSERT_TRUE(encoded);
  EXPECT_TRUE(encoded->checkpoints.is_empty());
}

TEST(EncodingReceiveControls, SingleControlsCarryTheirAdvance) {
  // An Xpic control reaches 4096 cycles ahead, so no delay is needed.
  EXPECT_EQ(words_of({}, {source(200)}, 300), (Words{0x6431C005, 0x40A00063, kReturn}));
  // A Pic control reaches only 128 cycles: the rest becomes a delay first.
  EXPECT_EQ(words_of({}, {pointer(200)}, 300), (Words{0x40A00047, 0x63F80100, 0x40A00063, kReturn}));
  // Beyond 4096 cycles an Xpic control also needs a delay; the advance field
  // of the event's word is replaced.
  const ReceiveEvent stale_advance{5000, 0x64A5C640, ReceiveEventKind::Teardown};
  // The horizon equals the event's cycle, so no delay follows the control before the return.
  EXPECT_EQ(words_of({}, {stale_advance}, 5000), (Words{0x40A00387, 0x67FFC640, kReturn}));
}

// Each single control leaves its own checkpoint, and its bound is the cycle before the next
// control or else the horizon: 249 for the source because the teardown is at 250, then 300.
TEST(EncodingReceiveControls, SingleControlsLeaveCheckpointsWithTheirLimit) {
  auto encoded = encode({}, {source(200), teardown(250)}, 300);
  ASSERT_TRUE(encoded);
  // Read against the traced numbers, each checkpoint lists the bound, whether it follows a
  // carrier, the rows and events consumed, the words written and the cycle reached: the source
  // leaves one word at cycle 200, the teardown two words at cycle 250.
  EXPECT_EQ(to_vector(encoded->checkpoints),
            (std::vector<Checkpoint>{{249, 0, 0, 1, 1, 200}, {300, 0, 0, 2, 2, 250}}));
}

// In the second expectation the teardown at 30 lowers the limit to 29, so the carrier starting at
// 9 lasts 20 cycles, and the teardown word and a delay to 100 follow it.
TEST(EncodingReceiveControls, CoincidentPointerAndSourceRideOnAnAlignedCarrier) {
  // The carrier starts at cycle 9 at an even word: two delays (8 + 1) keep
  // the position even, and it lasts min(limit - 9, 64) cycles.
  EXPECT_EQ(words_of({}, {pointer(10), source(10)}, 100),
            (Words{0x40A00007, 0x40A00000, 0xF7E00000, 0x00140100, 0x40A0001A, kReturn}));
  // A following control lowers the limit to the cycle before it.
  EXPECT_EQ(words_of({}, {source(10), pointer(10), teardown(30)}, 100),
            (Words{0x40A00007, 0x40A00000, 0xF2600000, 0x00140100, 0x64000640, 0x40A00045, kReturn}));
  // The pair leaves one checkpoint after the carrier: four words written (two delays and two
  // carrier words), both events consumed, and cycle 73 = 9 + min(100 - 9, 64), with the horizon
  // 100 as its bound.
  auto encoded = encode({}, {pointer(10), source(10)}, 100);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(to_vector(encoded->checkpoints), (std::vector<Checkpoint>{{100, 1, 0, 2, 4, 73}}));
}

// In the first case the carrier starts at 5 and lasts min(100 - 5, 64) = 64 cycles, so a delay
// covers the rest up to 100. In the second, the carrier starts at 9 and lasts min(20 - 9, 64) = 11
// cycles, reaching the horizon 20, so the return follows it directly.
TEST(EncodingReceiveControls, AlignmentDelaysLeaveEachLaterDelayACycle) {
  // Five cycles to fill before an even position: Delay(4), Delay(1).
  EXPECT_EQ(words_of({}, {pointer(6), teardown(6)}, 100),
            (Words{0x40A00003, 0x40A00000, 0xF7E00000, 0x19000100, 0x40A0001E, kReturn}));
  // After one word the carrier needs an odd number of delays: one is enough.
  EXPECT_EQ(words_of({}, {source(3), pointer(10), source(10, 7)}, 20),
            (Words{0x64008005, 0x40A00005, 0xF1400000, 0x001C0100, 0x43A00000}));
}

// The pointer's word carries a format marker bit that a plain pointer does not; inside a carrier
// that marker has to appear in the carrier's first word.
TEST(EncodingReceiveControls, FormatMarkerOfACarriedPointerMovesToBit27) {
  const ReceiveEvent formatted_pointer{10, 0x60040123, ReceiveEventKind::Pointer};
  const Words w = words_of({}, {formatted_pointer, teardown(10)}, 20);
  // Two alignment delays, the two carrier words and the return, as in the aligned pair of the
  // receive-record test, so the carrier is at indices 2 and 3.
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[2], 0xF8000000u | (10u << 21));
  // The carrier's second word merges the pointer's value with the teardown's value shifted up by
  // 18 bits.
  EXPECT_EQ(w[3], 0x123u | (0x640u << 18));
}

// ---------------------------------------------------------------------------
// Sender messages.

TEST(EncodingSenderMessages, PayloadIsFirstSendThenContinuations) {
  // A row of 100 items starting at 10: a delay up to 10, the first send and a continuation for the
  // payload, then a delay from 110 to the horizon 120.
  EXPECT_EQ(words_of({sender_row(10, 100, 1, 0x20)}, {}, 120),
            (Words{0x40A00009, 0x7FE00101, 0x74600001, 0x40A00009, kReturn}));
  // Continuations carry at most 4096 items each; the row's Sync and Delay
  // words are not part of the program.
  const Words big = words_of({sender_row(0, 4148, 2, 0, 7)}, {}, 4148);
  // The first send carries 64 items and one continuation the remaining 4084 = 4148 - 64, which is
  // within the 4096 a continuation can carry, so no third piece is needed.
  EXPECT_EQ(big, (Words{first_send_word(64, 2), continuation_send_word(4084, 2), kReturn}));
  // Each sender row leaves one checkpoint after its payload: bound 0 (a non-carrier bound is never
  // read), one row consumed, three words written, cycle 110.
  auto encoded = encode({sender_row(10, 100, 1, 0x20)}, {}, 120);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(to_vector(encoded->checkpoints), (std::vector<Checkpoint>{{0, 0, 1, 0, 3, 110}}));
}

// The rewritten continuations bring the row's payload to 5000 items (10 + 894 + 4096) with a
// matching end; the encoder ignores the row's own cut and recuts the total as 64 + 4096 + 840.
TEST(EncodingSenderMessages, RowWithSeveralContinuationsSendsTheirSum) {
  ScheduledSenderRow row = sender_row(0, 10);
  row.words[2] = continuation_send_word(5000 - 10 - 4096, 1);
  row.words[3] = continuation_send_word(4096, 1);
  row.words[4] = kReturn;
  row.end = 5000;
  EXPECT_EQ(words_of({row}, {}, 5000),
            (Words{first_send_word(64, 1), continuation_send_word(4096, 1), continuation_send_word(840, 1), kReturn}));
}

// The row covers cycles 10 to 110 and the horizon is 110, so in every case here nothing follows
// the control send but the return.
TEST(EncodingSenderMessages, EmbeddedSingleControlRidesOnAControlSend) {
  // Xpic value: bit 13 goes to bit 18 of the send word.
  EXPECT_EQ(words_of({sender_row(10, 100, 1, 0x20)}, {source(50)}, 110),
            (Words{0x40A00009, 0x7CC00101, 0x77900005, kReturn}));
  EXPECT_EQ(words_of({sender_row(10, 100, 1, 0x20)}, {paired_source(50, 9)}, 110),
            (Words{0x40A00009, 0x7CC00101, 0x77940009, kReturn}));
  // Pic value: bit 19 marks the stream, bits 0-18 carry the value.
  EXPECT_EQ(words_of({sender_row(10, 100, 1, 0x20)}, {format(50, 2)}, 110),
            (Words{0x40A00009, 0x7CC00101, 0x779C0002, kReturn}));
}

// The control at 20 splits the payload: 19 items before it in the first send, the control send,
// and 117 items in the continuation; 19 + 64 + 117 = 200 shows the control send itself covers 64
// items.
TEST(EncodingSenderMessages, ControlSendCoversUpToSixtyFourItemsThenContinuations) {
  EXPECT_EQ(words_of({sender_row(0, 200)}, {pointer(20, 0x40)}, 200),
            (Words{first_send_word(19, 1), 0x77F80040, continuation_send_word(117, 1), kReturn}));
}

// No continuation follows the two-word paired send in either case, so the paired send runs to the
// end of the row's payload.
TEST(EncodingSenderMessages, EmbeddedPairIsAPairedSendFromTheCurrentAddress) {
  EXPECT_EQ(words_of({sender_row(10, 100, 1, 0x20)}, {pointer(50), source(50)}, 110),
            (Words{0x40A00009, 0x7CC00101, 0xF7800239, 0x00140100, kReturn}));
  // Without the leading delay the first piece is split so that the pair
  // starts at word 2.
  EXPECT_EQ(words_of({sender_row(0, 100, 1, 0x20)}, {pointer(50), source(50)}, 100),
            (Words{0x78000101, continuation_send_word(48, 1), 0xF6400289, 0x00140100, kReturn}));
}

// In the odd case the leading delay adds one word, which is why the same controls need the extra
// one-item continuation before the pair; the row starts at 10 and ends at 210, matching the
// horizon.
TEST(EncodingSenderMessages, ControlBeforeAPairLeavesACycleForAlignment) {
  // Even word count after the control send: no lowering needed.
  EXPECT_EQ(words_of({sender_row(0, 200)}, {source(50), pointer(100), teardown(100)}, 200),
            (Words{first_send_word(49, 1), 0x76300005, 0xF7E00000 | (99u << 3) | 1u, 0x19000100,
                   continuation_send_word(37, 1), kReturn}));
  // Odd: the control send stops a cycle early and a one-item continuation
  // puts the pair at an even word.
  EXPECT_EQ(words_of({sender_row(10, 200)}, {source(50), pointer(100), teardown(100)}, 210),
            (Words{0x40A00009, first_send_word(39, 1), 0x76100005, continuation_send_word(1, 1),
                   0xF7E00000 | (89u << 3) | 1u, 0x19000100, continuation_send_word(47, 1), kReturn}));
}

// ---------------------------------------------------------------------------
// Failures of whole schedules, each with the rule it names.

struct ScheduleFailure {
  // Used only to name the test instance, so each value has to be a distinct identifier.
  const char* name;
  std::vector<ScheduledSenderRow> rows;
  std::vector<ReceiveEvent> events;
  std::uint32_t horizon;
  // Compared exactly with ExchangeError::reason(), so a reworded message breaks the matching case.
  const char* reason;
};

// Moves only the end, leaving the payload words as sender_row built them, so the row's payload and
// interval disagree.
ScheduledSenderRow row_with_end(ScheduledSenderRow row, std::uint32_t end) {
  row.end = end;
  return row;
}

// Resetting the array zeroes every entry the given words do not overwrite; start and end stay as
// sender_row set them, so the words can contradict the row's interval.
ScheduledSenderRow row_with_words(ScheduledSenderRow row, std::vector<std::uint32_t> words) {
  row.words = {};
  std::copy(words.begin(), words.end(), row.words.begin());
  return row;
}

// Each parameter is a whole schedule that encode() must reject.
class EncodingScheduleFailures : public ::testing::TestWithParam<ScheduleFailure> {};

// Every case must fail as a schedule error with exactly its listed reason, not just fail.
TEST_P(EncodingScheduleFailures, NamesTheBrokenRule) {
  const ScheduleFailure& c = GetParam();
  auto encoded = encode(c.rows, c.events, c.horizon);
  ASSERT_FALSE(encoded.has_value());
  EXPECT_EQ(encoded.error().kind(), ExchangeError::Kind::Schedule);
  EXPECT_EQ(encoded.error().reason(), std::string_view(c.reason));
}

// The cases cover coincident controls, event order, controls at phase entry, pair alignment,
// horizons and overlapping rows, malformed payloads and controls placed where a send cannot carry
// them; the final lambda names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EncodingScheduleFailures,
    ::testing::Values(
        ScheduleFailure{"TwoSources", {}, {source(50), source(50, 6)}, 100,
                        "incompatible simultaneous receive controls"},
        ScheduleFailure{"PointerAndFormat", {}, {pointer(50), format(50, 1)}, 100,
                        "incompatible simultaneous receive controls"},
        ScheduleFailure{"PointerAndPairedSource", {}, {pointer(50), paired_source(50)}, 100,
                        "incompatible simultaneous receive controls"},
        ScheduleFailure{"ThreeControls", {}, {pointer(50), source(50), teardown(50)}, 100,
                        "incompatible simultaneous receive controls"},
        ScheduleFailure{"CoincidenceInsideASend", {sender_row(0, 100)}, {source(50), teardown(50)}, 100,
                        "incompatible simultaneous receive controls"},
        ScheduleFailure{"EventsOutOfOrder", {}, {source(50), pointer(40)}, 100, "receive event order"},
        ScheduleFailure{"ControlAtPhaseEntry", {}, {source(0)}, 100, "receive control issue interval"},
        ScheduleFailure{"ControlWordNotAControl", {}, {{10, 0x40A00000, ReceiveEventKind::Source}}, 100,
                        "receive timed event"},
        ScheduleFailure{"PairAtPhaseEntry", {}, {pointer(0), source(0)}, 100, "receive control at phase entry"},
        ScheduleFailure{"PairNeedsMoreDelaysThanCycles", {}, {pointer(2), source(2)}, 100,
                        "SENDPICP instruction alignment"},
        ScheduleFailure{"PairAtOddWordWithNoCycleToFill", {}, {source(5), pointer(6), source(6)}, 100,
                        "SENDPICP instruction alignment"},
        ScheduleFailure{"HorizonBeforeLastControl", {}, {source(50)}, 40, "plan delay order"},
        ScheduleFailure{"HorizonBeforeRowEnd", {sender_row(0, 50)}, {}, 40, "plan delay order"},
        ScheduleFailure{"OverlappingRows", {sender_row(10, 10), sender_row(15, 10)}, {}, 100, "plan delay order"},
        ScheduleFailure{"OverlappingRowsAroundAControl", {sender_row(10, 10), sender_row(15, 10)}, {source(17)},
                        100, "plan delay order"},
        ScheduleFailure{"RowWithoutFirstSend",
                        {row_with_words(sender_row(0, 10), {ROW_SYNC_WORD, continuation_send_word(10, 1), kReturn})},
                        {},
                        10,
                        "sender payload"},
        ScheduleFailure{"RowWithTwoFirstSends",
                        {row_with_words(sender_row(0, 20),
                                        {ROW_SYNC_WORD, first_send_word(10, 1), first_send_word(10, 1), kReturn})},
                        {},
                        20,
                        "multiple initial sends"},
        ScheduleFailure{"PayloadShorterThanRow", {row_with_end(sender_row(5, 10), 16)}, {}, 20,
                        "sender payload horizon"},
        ScheduleFailure{"PayloadLongerThanRow", {row_with_end(sender_row(5, 10), 14)}, {}, 20,
                        "sender payload horizon"},
        ScheduleFailure{"ControlOnFirstPayloadCycle", {sender_row(10, 100)}, {source(11)}, 110,
                        "unencodable initial send control"},
        ScheduleFailure{"PairOnFirstPayloadCycle", {sender_row(10, 100)}, {pointer(11), source(11)}, 110,
                        "unencodable initial send control"},
        ScheduleFailure{"ControlBeyondThePayload", {row_with_end(sender_row(10, 10), 30)}, {source(25)}, 30,
                        "send control beyond payload"},
        ScheduleFailure{"PairedSendAddressPastTheField", {sender_row(10, 100, 1, kMaxSendAddressField)},
                        {pointer(20), source(20)}, 110, "SENDPICP operand"},
        ScheduleFailure{"PairRightAfterAnEmbeddedControl", {sender_row(10, 100)},
                        {source(30), pointer(31), source(31)}, 110, "SENDPICP instruction alignment"}),
    [](const ::testing::TestParamInfo<ScheduleFailure>& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------
// The steps on their own: the call forms other builders use, failures that a
// whole schedule cannot reach, and rollback.

TEST(EncodingReceiveRecord, UnalignedRunAsInAPairedReceiverRow) {
  // Calls the receive step directly on a list that already holds a sync word, as a paired receiver
  // row does; the step appends after it.
  Chunked<std::uint32_t> words;
  words.push(ROW_SYNC_WORD);
  std::uint32_t cycle = 0;
  const std::vector<ReceiveEvent> events{paired_source(40), paired_teardown(104), format(200, 1), paired_pointer(202),
                                         format(264, 0)};
  // With a null sink no checkpoint is recorded; the cycle is both read and advanced by the call.
  ASSERT_TRUE(encoding::append_receive_events_record(words, cycle, events, 271, kAnyWord, /*sink=*/nullptr));
  // The step always ends at its bound, filling whatever the controls leave with a delay.
  EXPECT_EQ(cycle, 271u);
  // Five control words and one closing delay follow the sync word; under kAnyWord the paired
  // events get no alignment delays.
  EXPECT_EQ(to_vector(words),
            (Words{ROW_SYNC_WORD, 0x6409E005, 0x640FE640, 0x62FC0001, 0x60080000, 0x61EC0000, 0x40A00006}));
}

// The pair at 10 gives a carrier starting at 9 that lasts 11 cycles up to the bound 20, so no
// delay follows it under either alignment.
TEST(EncodingReceiveRecord, UnalignedCarrierUsesPlainDelays) {
  const std::vector<ReceiveEvent> pair{pointer(10), source(10)};
  Chunked<std::uint32_t> words;
  std::uint32_t cycle = 0;
  // Under kAnyWord one delay fills the 9 cycles before the carrier; under kEvenWord two delays
  // keep the carrier at an even index.
  ASSERT_TRUE(encoding::append_receive_events_record(words, cycle, pair, 20, kAnyWord, nullptr));
  EXPECT_EQ(to_vector(words), (Words{0x40A00008, 0xF1400000, 0x00140100}));
  Chunked<std::uint32_t> aligned;
  cycle = 0;
  ASSERT_TRUE(encoding::append_receive_events_record(aligned, cycle, pair, 20, kEvenWord, nullptr));
  EXPECT_EQ(to_vector(aligned), (Words{0x40A00007, 0x40A00000, 0xF1400000, 0x00140100}));
}

// A paired receiver row encodes into a fixed buffer: the same words, cycle and
// failure as into a list, and words past the row's room counted, not stored.
TEST(EncodingReceiveRecord, RowBufferMatchesTheListAndCountsPastItsRoom) {
  // past_the_room marks a case whose words exceed the buffer's capacity.
  struct Case {
    std::vector<ReceiveEvent> events;
    std::uint32_t until;
    bool past_the_room;
  };
  // The third case stops before its carrier and fails, so both forms must also fail alike; the
  // fourth needs about twenty delays, more words than the buffer holds.
  const Case cases[] = {
      {{paired_source(40), paired_teardown(104), format(200, 1), paired_pointer(202), format(264, 0)}, 271, false},
      {{pointer(10), source(10)}, 20, false},
      {{source(3), pointer(10), source(10)}, 8, false},
      {{source(10)}, 20 * kMaxDelayCycles, true},
  };
  for (const Case& c : cases) {
    Chunked<std::uint32_t> list;
    std::uint32_t list_cycle = 0;
    const auto listed = encoding::append_receive_events_record(list, list_cycle, c.events, c.until, kAnyWord, nullptr);
    // The buffer overload takes no checkpoint sink.
    encoding::RowWords row;
    std::uint32_t row_cycle = 0;
    const auto buffered = encoding::append_receive_events_record(row, row_cycle, c.events, c.until, kAnyWord);
    EXPECT_EQ(reason_of(buffered), reason_of(listed)) << c.until;
    EXPECT_EQ(row_cycle, list_cycle) << c.until;
    // len() counts every word the step produced, including those it could not store, so it must
    // match the list's length even past the room.
    ASSERT_EQ(row.len(), list.len()) << c.until;
    EXPECT_EQ(row.len() > row.words.size(), c.past_the_room) << c.until;
    // Only the first min(len, capacity) entries were actually stored; those must match the same
    // leading words of the list.
    const Words stored(row.words.begin(), row.words.begin() + std::min(row.len(), row.words.size()));
    const Words listed_words = to_vector(list);
    EXPECT_EQ(stored, Words(listed_words.begin(), listed_words.begin() + static_cast<std::ptrdiff_t>(stored.size())));
  }
}

// The sink starts its counts at 3 rows and 7 events, so the checkpoints show 8 and then 10 events;
// word counts include the word already in the list, and the cycle starts at 1, after that word.
TEST(EncodingReceiveRecord, SinkCountsEventsFromBeforeTheRun) {
  Chunked<std::uint32_t> words;
  words.push(0x40A00000);
  Chunked<Checkpoint> checkpoints;
  encoding::CheckpointSink sink{&checkpoints, 3, 7};
  std::uint32_t cycle = 1;
  const std::vector<ReceiveEvent> events{source(10), pointer(20), teardown(20)};
  ASSERT_TRUE(encoding::append_receive_events_record(words, cycle, events, 100, kEvenWord, &sink));
  // The first bound is 19 because the pointer is at 20; the carrier starts at 19, lasts min(100 -
  // 19, 64) = 64 cycles and ends at 83 with the bound 100.
  EXPECT_EQ(to_vector(checkpoints), (std::vector<Checkpoint>{{19, 0, 3, 8, 2, 10}, {100, 1, 3, 10, 6, 83}}));
}

// Each case runs the receive step from start_cycle up to until, with kEvenWord and a sink, and
// must fail with reason.
struct StepFailure {
  const char* name;
  std::vector<ReceiveEvent> events;
  std::uint32_t start_cycle;
  std::uint32_t until;
  const char* reason;
};

class EncodingReceiveRecordFailures : public ::testing::TestWithParam<StepFailure> {};

// Every output is primed with content, two words and one placeholder checkpoint, so that words,
// cycle changes or checkpoints left behind by a failing step are caught.
TEST_P(EncodingReceiveRecordFailures, FailsAndLeavesItsOutputsUnchanged) {
  const StepFailure& c = GetParam();
  Chunked<std::uint32_t> words;
  words.push(ROW_SYNC_WORD);
  words.push(0x40A00000);
  Chunked<Checkpoint> checkpoints;
  checkpoints.push(Checkpoint{});
  encoding::CheckpointSink sink{&checkpoints, 0, 0};
  std::uint32_t cycle = c.start_cycle;
  // The sink starts its counts at zero; only the number of checkpoints is checked afterwards.
  const auto r = encoding::append_receive_events_record(words, cycle, c.events, c.until, kEvenWord, &sink);
  EXPECT_EQ(reason_of(r), c.reason);
  EXPECT_EQ(to_vector(words), (Words{ROW_SYNC_WORD, 0x40A00000}));
  EXPECT_EQ(cycle, c.start_cycle);
  EXPECT_EQ(checkpoints.len(), 1u);
}

// LaterControlFails succeeds on its first control before the out-of-order one fails, so it shows
// that words already written by the same call are removed. BoundAtCarrierStart puts the bound on
// the carrier's first cycle, leaving it no cycles to last.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EncodingReceiveRecordFailures,
    ::testing::Values(StepFailure{"PairBeforeCurrentCycle", {pointer(10), source(10)}, 10, 100, "plan delay order"},
                      StepFailure{"BoundBeforeCurrentCycle", {}, 10, 5, "plan delay order"},
                      StepFailure{"BoundBeforeCarrier", {source(3), pointer(10), source(10)}, 0, 8,
                                  "receive control order"},
                      StepFailure{"BoundAtCarrierStart", {source(3), pointer(10), source(10)}, 0, 9,
                                  "empty SENDPICP interval"},
                      StepFailure{"TwoXpicControls", {source(10), teardown(10)}, 0, 100, "SENDPICP PIC control"},
                      StepFailure{"TwoPicControls", {pointer(10), format(10, 1)}, 0, 100, "SENDPICP XPIC control"},
                      StepFailure{"ThreeControls", {pointer(10), source(10), teardown(10)}, 0, 100,
                                  "incompatible simultaneous receive controls"},
                      StepFailure{"ControlBeforeCurrentCycle", {source(5)}, 10, 100, "receive event order"},
                      StepFailure{"ControlAtCurrentCycle", {source(10)}, 10, 100, "receive control issue interval"},
                      StepFailure{"LaterControlFails", {source(20), pointer(30), source(25)}, 0, 100,
                                  "receive event order"}),
    [](const ::testing::TestParamInfo<StepFailure>& case_info) { return std::string(case_info.param.name); });

// One sender row with the controls it should carry, given to append_sender_message.
struct MessageFailure {
  const char* name;
  ScheduledSenderRow row;
  std::vector<ReceiveEvent> events;
  const char* reason;
};

class EncodingSenderMessageFailures : public ::testing::TestWithParam<MessageFailure> {};

// The call starts at cycle 1 after one word already in the list; on failure both must be as they
// were.
TEST_P(EncodingSenderMessageFailures, FailsAndLeavesItsOutputsUnchanged) {
  const MessageFailure& c = GetParam();
  Chunked<std::uint32_t> words;
  words.push(0x40A00000);
  std::uint32_t cycle = 1;
  const auto r = encoding::append_sender_message(words, cycle, c.row, c.events);
  EXPECT_EQ(reason_of(r), c.reason);
  EXPECT_EQ(to_vector(words), (Words{0x40A00000}));
  EXPECT_EQ(cycle, 1u);
}

// RowBeforeCurrentCycle places the row at 0, before the starting cycle 1; ControlAfterRowEnd puts
// a control past the row's shortened end at 15.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EncodingSenderMessageFailures,
    ::testing::Values(
        MessageFailure{"RowBeforeCurrentCycle", sender_row(0, 10), {}, "plan delay order"},
        MessageFailure{"ControlAtPhaseEntry", sender_row(1, 10), {source(0)}, "send control at phase entry"},
        MessageFailure{"ControlBeforeRow", sender_row(10, 10), {source(5)}, "send control order"},
        MessageFailure{"ControlsOutOfOrder", sender_row(10, 100), {source(30), teardown(20)}, "send control order"},
        MessageFailure{"ControlAfterRowEnd", row_with_end(sender_row(10, 20), 15), {source(16)},
                       "empty receive-control continuation"},
        MessageFailure{"TwoXpicControls", sender_row(10, 100), {source(30), teardown(30)}, "SENDPICP PIC control"},
        MessageFailure{"TwoPicControls", sender_row(10, 100), {pointer(30), format(30, 2)}, "SENDPICP XPIC control"}),
    [](const ::testing::TestParamInfo<MessageFailure>& case_info) { return std::string(case_info.param.name); });

// Starting at cycle 1, a delay reaches the row at 4 and the first send carries its 10 items,
// leaving the cycle at 14 = 4 + 10; the step stops at the row's end and adds nothing up to any
// horizon.
TEST(EncodingSenderMessages, MessageAppendsAfterExistingWords) {
  Chunked<std::uint32_t> words;
  words.push(0x64000005);
  std::uint32_t cycle = 1;
  ASSERT_TRUE(encoding::append_sender_message(words, cycle, sender_row(4, 10), {}));
  EXPECT_EQ(cycle, 14u);
  EXPECT_EQ(to_vector(words), (Words{0x64000005, 0x40A00002, first_send_word(10, 1)}));
}

// emit_sender_words: pieces, the first-send template and alignment splits.
struct SenderWordsCase {
  // Used only to name the test instance.
  const char* name;
  // How many filler words are pushed before the call; their count sets the parity the alignment
  // works against.
  std::uint32_t prior_words;
  // Whether the first send was already written; when set, the step emits only continuations.
  bool started;
  // Items to emit in this call; zero is allowed when the first send was already written.
  std::uint32_t count;
  encoding::PairAlignment align;
  Words expected;
};

class EncodingSenderWords : public ::testing::TestWithParam<SenderWordsCase> {};

// Every case starts at cycle 100 with 10000 items remaining and an address offset of 3, and must
// advance cycle, remaining and offset by exactly count.
TEST_P(EncodingSenderWords, CutsPayloadIntoPieces) {
  const SenderWordsCase& c = GetParam();
  Chunked<std::uint32_t> words;
  for (std::uint32_t i = 0; i < c.prior_words; ++i) words.push(0x40A00000);
  std::uint32_t cycle = 100;
  encoding::PayloadProgress payload{.remaining = 10000, .address_offset = 3, .started = c.started};
  ASSERT_TRUE(encoding::emit_sender_words(words, cycle, first_send_word(1, 2, 0x50), 2, payload, c.count, c.align));
  const Words all = to_vector(words);
  EXPECT_EQ(Words(all.begin() + c.prior_words, all.end()), c.expected);
  EXPECT_EQ(cycle, 100 + c.count);
  EXPECT_EQ(payload.remaining, 10000 - c.count);
  EXPECT_EQ(payload.address_offset, 3 + c.count);
  // started becomes true once any item has been sent and never goes back.
  EXPECT_EQ(payload.started, c.started || c.count > 0);
  // Under kEvenWord the list must end at an even length whatever the pieces were.
  if (c.align == kEvenWord) {
    EXPECT_EQ(words.len() % 2, 0u);
  }
}

// Traces: with one prior word, 64 + 36 would leave three words, so the tail splits into 1 + 35.
// Thirty items at an even start would be a single odd word, so they become 1 + 29.
// ContinuationsOf4096 cuts 5000 into 4096 + 904. With one prior word, 4097 items as 4096 + 1 would
// end at three words, so they become 1 + 4095 + 1.
INSTANTIATE_TEST_SUITE_P(
    Pieces, EncodingSenderWords,
    ::testing::Values(
        SenderWordsCase{"NothingAfterStart", 2, true, 0, kEvenWord, {}},
        SenderWordsCase{"FirstSendThenContinuation", 0, false, 100, kEvenWord,
                        {first_send_word(64, 2, 0x50), continuation_send_word(36, 2)}},
        SenderWordsCase{"SplitLastPieceForAlignment", 1, false, 100, kEvenWord,
                        {first_send_word(64, 2, 0x50), continuation_send_word(1, 2), continuation_send_word(35, 2)}},
        SenderWordsCase{"SplitFirstSend", 0, false, 30, kEvenWord,
                        {first_send_word(1, 2, 0x50), continuation_send_word(29, 2)}},
        SenderWordsCase{"UnalignedKeepsOnePiece", 1, false, 30, kAnyWord, {first_send_word(30, 2, 0x50)}},
        SenderWordsCase{"ContinuationsOf4096", 0, true, 5000, kEvenWord,
                        {continuation_send_word(4096, 2), continuation_send_word(904, 2)}},
        SenderWordsCase{"SplitBeforeAOneItemTail", 1, true, 4097, kEvenWord,
                        {continuation_send_word(1, 2), continuation_send_word(4095, 2), continuation_send_word(1, 2)}}),
    [](const ::testing::TestParamInfo<SenderWordsCase>& case_info) { return std::string(case_info.param.name); });

// template_word is the first-send template passed to the step; remaining is the payload left
// before the call.
struct SenderWordsFailure {
  const char* name;
  std::uint32_t template_word;
  std::uint32_t prior_words;
  std::uint32_t remaining;
  bool started;
  std::uint32_t count;
  encoding::PairAlignment align;
  const char* reason;
};

class EncodingSenderWordsFailures : public ::testing::TestWithParam<SenderWordsFailure> {};

// A failing step must leave the list's length, the cycle and every payload field exactly as they
// were.
TEST_P(EncodingSenderWordsFailures, FailsAndLeavesItsOutputsUnchanged) {
  const SenderWordsFailure& c = GetParam();
  Chunked<std::uint32_t> words;
  for (std::uint32_t i = 0; i < c.prior_words; ++i) words.push(0x40A00000);
  std::uint32_t cycle = 7;
  encoding::PayloadProgress payload{.remaining = c.remaining, .address_offset = 2, .started = c.started};
  const auto r = encoding::emit_sender_words(words, cycle, c.template_word, 1, payload, c.count, c.align);
  EXPECT_EQ(reason_of(r), c.reason);
  EXPECT_EQ(words.len(), c.prior_words);
  EXPECT_EQ(cycle, 7u);
  EXPECT_EQ(payload.remaining, c.remaining);
  EXPECT_EQ(payload.address_offset, 2u);
  EXPECT_EQ(payload.started, c.started);
}

// A single item at an even start makes one word and cannot be split, and a started payload with no
// items at an odd position has no piece to split, so neither can end even. Zero items on an
// unstarted payload would put a control before any payload.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EncodingSenderWordsFailures,
    ::testing::Values(
        SenderWordsFailure{"CountBeyondPayload", first_send_word(1, 1), 0, 5, false, 10, kAnyWord,
                           "sender payload overflow"},
        SenderWordsFailure{"ControlOnFirstPayloadCycle", first_send_word(1, 1), 0, 5, false, 0, kAnyWord,
                           "unencodable initial send control"},
        SenderWordsFailure{"NoPiecesAtOddPosition", first_send_word(1, 1), 1, 5, true, 0, kEvenWord,
                           "SENDPICP instruction alignment"},
        SenderWordsFailure{"SingleItemAtEvenPosition", first_send_word(1, 1), 0, 5, false, 1, kEvenWord,
                           "SENDPICP instruction alignment"},
        SenderWordsFailure{"TemplateIsNotAFirstSend", continuation_send_word(1, 1), 0, 5, false, 3, kAnyWord,
                           "initial send size"}),
    [](const ::testing::TestParamInfo<SenderWordsFailure>& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------
// Resuming from a base.

EncodingBase base_of(const EncodedSchedule& encoded, std::size_t sender_prefix, std::size_t receive_prefix) {
  // Copies the encoding into a new shared object, so marks made on the caller's copy before this
  // call reach the base and later changes do not; the prefixes count the leading rows and events
  // the two schedules share.
  return EncodingBase{std::make_shared<const EncodedSchedule>(encoded), sender_prefix, receive_prefix};
}

// Rows and events of a long tile program, cycles from 0 on.
struct LongSchedule {
  std::vector<ScheduledSenderRow> rows;
  std::vector<ReceiveEvent> events;
  std::uint32_t horizon = 0;
};

// Each period of 100 cycles holds a source 15 cycles before a 70-item row and a pointer 30 cycles
// into the row; the row ends 15 cycles before the next period's source. The horizon is 20 + 100 ×
// row_count.
LongSchedule long_schedule(std::size_t row_count) {
  LongSchedule s;
  std::uint32_t at = 20;
  for (std::size_t i = 0; i < row_count; ++i) {
    s.events.push_back(source(at - 15, static_cast<std::uint32_t>(i % 1000)));
    s.rows.push_back(sender_row(at, 70, 1, static_cast<std::uint32_t>(i)));
    s.events.push_back(pointer(at + 30, static_cast<std::uint32_t>(i)));
    at += 100;
  }
  s.horizon = at;
  return s;
}

// The new row starts 10 cycles after the old horizon and carries 50 items, so the horizon raised
// by 60 ends exactly with it.
TEST(EncodingResume, NewLastRowResumesFromTheBaseAndSharesItsWords) {
  LongSchedule before = long_schedule(200);
  auto base_encoding = encode(before.rows, before.events, before.horizon);
  ASSERT_TRUE(base_encoding);
  LongSchedule after = before;
  after.rows.push_back(sender_row(after.horizon + 10, 50));
  after.horizon += 60;
  const EncodingBase base = base_of(*base_encoding, before.rows.size(), before.events.size());
  auto resumed = encode(after.rows, after.events, after.horizon, &base);
  auto scratch = encode(after.rows, after.events, after.horizon);
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(scratch);
  // Both results are compared whole, words and checkpoints, before chunk sharing is checked.
  EXPECT_EQ(resumed->words, scratch->words);
  EXPECT_EQ(resumed->checkpoints, scratch->checkpoints);
  // Only the tail was produced again: every full chunk is the base's own.
  const std::size_t full_chunks = before.rows.size() * 4 / kChunkCapacity<std::uint32_t>;
  ASSERT_GT(full_chunks, 2u);
  // The last full chunk is left out, since it may hold words around the edit that were produced
  // again.
  for (std::size_t c = 0; c + 1 < full_chunks; ++c) {
    EXPECT_TRUE(resumed->words.shares_chunk_with(base.encoded->words, c)) << c;
  }
}

// The base keeps both events, and its carrier checkpoint records the limit 30; with the horizon at
// 100 that limit no longer holds, so the encoder must rebuild the carrier rather than resume after
// it.
TEST(EncodingResume, CarrierCheckpointIsSkippedWhenItsLimitChanged) {
  // The carrier lasted 21 cycles because the program ended at 30; with a
  // longer program it lasts 64, so the base's words cannot be kept.
  auto short_program = encode({}, {pointer(10), source(10)}, 30);
  ASSERT_TRUE(short_program);
  const EncodingBase base = base_of(*short_program, 0, 2);
  auto resumed = encode({}, {pointer(10), source(10)}, 100, &base);
  auto scratch = encode({}, {pointer(10), source(10)}, 100);
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(scratch);
  EXPECT_EQ(to_vector(resumed->words), to_vector(scratch->words));
  // Checkpoints are compared whole, bounds included, since the rebuilt carrier must carry the new
  // limit.
  EXPECT_EQ(to_vector(resumed->checkpoints), to_vector(scratch->checkpoints));
}

// The teardown at 40 caps the carrier at 39 - 9 = 30 cycles under both horizons, so the base's
// carrier checkpoint still holds and encoding can resume after it.
TEST(EncodingResume, CarrierCheckpointIsKeptWhenItsLimitHolds) {
  auto first = encode({}, {pointer(10), source(10), teardown(40)}, 100);
  ASSERT_TRUE(first);
  const EncodingBase base = base_of(*first, 0, 3);
  auto resumed = encode({}, {pointer(10), source(10), teardown(40), pointer(300)}, 400, &base);
  auto scratch = encode({}, {pointer(10), source(10), teardown(40), pointer(300)}, 400);
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(scratch);
  EXPECT_EQ(to_vector(resumed->words), to_vector(scratch->words));
  // The base's checkpoints up to the teardown were kept as they were.
  ASSERT_EQ(resumed->checkpoints.len(), 3u);
  // Equality includes the bound, which a rebuild would set from the later pointer at 300 instead
  // of the first program's horizon, so this shows the teardown's checkpoint was taken over
  // unchanged.
  EXPECT_EQ(resumed->checkpoints[1], base.encoded->checkpoints[1]);
}

TEST(EncodingResume, ResumedPrefixIsTakenFromTheBase) {
  LongSchedule s = long_schedule(10);
  auto first = encode(s.rows, s.events, s.horizon);
  ASSERT_TRUE(first);
  // A marker in the base's first word shows that the prefix is not rebuilt.
  EncodedSchedule marked = *first;
  // A rebuilt prefix would restore the original first word, so finding this value in the result
  // shows it came from the base.
  marked.words.set(0, 0x40A00000 | 1234);
  const EncodingBase base = base_of(marked, s.rows.size(), s.events.size());
  s.events.push_back(source(s.horizon + 20));
  auto resumed = encode(s.rows, s.events, s.horizon + 30, &base);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->words[0], 0x40A00000u | 1234);
  EXPECT_EQ(resumed->words.len(), first->words.len() + 1);
}

// The base shares only the pointer, so the format now coincident with it must still be checked
// against it as one group.
TEST(EncodingResume, CoincidenceCheckNeverStartsInsideAGroup) {
  // Only the pointer is shared; the group it starts must be checked whole.
  auto first = encode({}, {pointer(50), source(50)}, 100);
  ASSERT_TRUE(first);
  const EncodingBase base = base_of(*first, 0, 1);
  // Were checking to resume after the shared pointer, the format at the same cycle would slip
  // through.
  auto broken = encode({}, {pointer(50), format(50, 1)}, 100, &base);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().reason(), "incompatible simultaneous receive controls");
  // A change after the shared prefix is checked as well.
  const EncodingBase whole = base_of(*first, 0, 2);
  auto appended = encode({}, {pointer(50), source(50), source(90), teardown(90)}, 100, &whole);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().reason(), "incompatible simultaneous receive controls");
}

// A base without an encoding is ignored whatever its prefixes say, and the words equal the scratch
// encoding of the same schedule.
TEST(EncodingResume, BaseWithoutEncodingStartsOver) {
  const EncodingBase empty{nullptr, 3, 3};
  auto encoded = encode({}, {source(200)}, 300, &empty);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(to_vector(encoded->words), (Words{0x6431C005, 0x40A00063, kReturn}));
}

// ---------------------------------------------------------------------------
// The tile schedule's cache.

TEST(TileProgramScheduleEncoding, FirstSuccessIsCachedAndSharedByClones) {
  // encoded() returns a shared pointer to the encoding, so the equalities below compare pointers:
  // repeated calls and a copy of the schedule all hand back the same cached object.
  TileProgramSchedule tile(chunked(std::vector<ScheduledSenderRow>{sender_row(10, 100)}),
                           chunked(std::vector<ReceiveEvent>{source(5)}), 120);
  EXPECT_EQ(tile.cached_encoding(), nullptr);
  auto first = tile.encoded();
  ASSERT_TRUE(first);
  EXPECT_EQ(program_cycles(to_vector((*first)->words)), 120);
  auto second = tile.encoded();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  TileProgramSchedule clone = tile;
  auto from_clone = clone.encoded();
  ASSERT_TRUE(from_clone);
  EXPECT_EQ(*from_clone, *first);
}

// A failed encoding leaves the cache empty; removing the second source makes the schedule
// encodable, and only then is a result cached.
TEST(TileProgramScheduleEncoding, FailureCachesNothing) {
  TileProgramSchedule tile({}, chunked(std::vector<ReceiveEvent>{source(50), source(50)}), 100);
  auto failed = tile.encoded();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().reason(), "incompatible simultaneous receive controls");
  EXPECT_EQ(tile.cached_encoding(), nullptr);
  tile.remove_receive_event(1);
  ASSERT_TRUE(tile.encoded());
  EXPECT_NE(tile.cached_encoding(), nullptr);
}

// Appending an event and extending the horizon turns the cached encoding into the base and clears
// the cache, with prefixes covering every row and every earlier event.
TEST(TileProgramScheduleEncoding, EncodesFromItsBase) {
  LongSchedule s = long_schedule(50);
  TileProgramSchedule before(chunked(s.rows), chunked(s.events), s.horizon);
  ASSERT_TRUE(before.encoded());

  // The edit makes the cached encoding the base, with every row and event
  // before the appended one kept.
  TileProgramSchedule after = before;
  after.insert_receive_event(after.receive_events().len(), pointer(s.horizon + 40));
  after.extend_to(s.horizon + 50);
  ASSERT_TRUE(after.base().has_value() && after.cached_encoding() == nullptr);
  EXPECT_EQ(after.base()->sender_prefix, s.rows.size());
  EXPECT_EQ(after.base()->receive_prefix, s.events.size());
  auto resumed = after.encoded();
  ASSERT_TRUE(resumed);
  s.events.push_back(pointer(s.horizon + 40));
  auto scratch = encode(s.rows, s.events, s.horizon + 50);
  ASSERT_TRUE(scratch);
  EXPECT_EQ((*resumed)->words, scratch->words);
  // Copying into after leaves before with its own cache, so the first chunk of the resumed words
  // must be shared with it.
  EXPECT_TRUE((*resumed)->words.shares_chunk_with(before.cached_encoding()->words, 0));
}

}  // namespace
}  // namespace kel_exchange
