// Program diagnostics: decoding words into timed instructions (against a model
// built from the word constructors), the exact rendered text, and the checks
// of an encoded program against a hand-built tile schedule, including the
// debug event logged when receive controls differ.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ScheduleReasonLookup.h"
#include "diagnostic/TileProgramValidation.h"
#include "kel_exchange/Chunked.h"
#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/InstructionWord.h"
#include "kel_exchange/ReceiveEvent.h"
#include "kel_exchange/ScheduledSenderRow.h"
#include "kel_exchange/TileProgramSchedule.h"
#include "kel_exchange/diagnostic/IncomingControl.h"
#include "kel_exchange/diagnostic/PlanOperation.h"
#include "kel_exchange/diagnostic/PlanProgramDiagnostic.h"
#include "kel_runtime/Log.h"
#include "kel_runtime/testing/LogCapture.h"

namespace kel_exchange::diagnostic {
namespace {

using Words = std::vector<std::uint32_t>;
using Stream = IncomingControlStream;
using Op = PlanOperation;

// Each test builds encoded words with the word constructors (delay_word, xpic_word, pic_word, the
// send and sync constructors) and hands them to diagnose_plan_program or validate_tile_program,
// either as a plain vector or copied into Chunked storage. diagnose_plan_program turns the words
// into DecodedPlanInstruction rows that carry cycle spans, an end cycle and a word count, with
// render giving the text form. validate_tile_program first decodes the program the same way, then
// checks the result against a TileProgramSchedule assembled by make_schedule, and returns the same
// decoded value on success. The ControlMismatchEvent fixture captures log output under a filter
// and a clock pinned to the epoch.
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Builds the error that a failing call is expected to return from its reason text alone, so tests
// can compare whole ExchangeError values with ==.
ExchangeError schedule_error(const char* reason) { return kel_exchange::schedule_error_with(reason); }

// Copies the words into Chunked storage so the chunked overloads can be run on exactly the same
// program as the span overloads and their results compared.
Chunked<std::uint32_t> chunked(const Words& words) {
  Chunked<std::uint32_t> out;
  out.extend(words);
  return out;
}

// Appends both words of a paired send.
void push_paired(Words& words, std::uint32_t items, std::uint8_t control, std::uint32_t address, std::uint32_t pic,
                 std::uint32_t xpic) {
  // The two words are appended in order, so the second sits directly after the first, where
  // decoding reads it as the payload of the paired send.
  const auto pair = paired_send_words(items, control, address, pic, xpic);
  words.insert(words.end(), pair.begin(), pair.end());
}

// ---- Decoding ----------------------------------------------------------------------

TEST(DiagnosePlanProgram, EmptySliceDecodesToNothing) {
  // An empty program is not an error: it decodes to no instructions, ends at cycle 0 and renders
  // as the empty string.
  const auto decoded = diagnose_plan_program(Words{}, std::nullopt);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->instructions.empty());
  EXPECT_EQ(decoded->end_cycle, 0u);
  EXPECT_EQ(decoded->word_count, 0u);
  EXPECT_EQ(decoded->render(), "");
}

TEST(DiagnosePlanProgram, DelayThenReturn) {
  // Without a base address, render labels rows word+N. Each instruction starts where the previous
  // one ended, and Return takes zero cycles, so the program's end cycle is the Delay's end, 10.
  const auto decoded = diagnose_plan_program(Words{0x40A00009, 0x43A00000}, std::nullopt);
  ASSERT_TRUE(decoded.has_value());
  const std::vector<DecodedPlanInstruction> expected = {
      {.operation = Op::Delay{}, .address = std::nullopt, .word_index = 0, .start_cycle = 0, .end_cycle = 10},
      {.operation = Op::Return{}, .address = std::nullopt, .word_index = 1, .start_cycle = 10, .end_cycle = 10},
  };
  EXPECT_EQ(decoded->instructions, expected);
  EXPECT_EQ(decoded->end_cycle, 10u);
  EXPECT_EQ(decoded->word_count, 2u);
  EXPECT_EQ(decoded->render(), "word+0 cycles=0..10 Delay\nword+1 cycles=10..10 Return\n");
}

TEST(DiagnosePlanProgram, DecodingRunsPastReturn) {
  // Decoding does not stop at the first Return: the Delay after it still advances the cycle count
  // to 5, and all three words are counted.
  const auto decoded = diagnose_plan_program(Words{RETURN_WORD, delay_word(5), RETURN_WORD});
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->instructions.size(), 3u);
  EXPECT_EQ(decoded->end_cycle, 5u);
  EXPECT_EQ(decoded->word_count, 3u);
  EXPECT_EQ(decoded->render(), "word+0 cycles=0..0 Return\nword+1 cycles=0..5 Delay\nword+2 cycles=5..5 Return\n");
}

// With a base, a location is base + 4 * word index, rendered as lowercase hex padded to at least
// five digits; 0x123456 shows all six digits because the padding is only a minimum.
TEST(DiagnosePlanProgram, BaseAddressGivesByteAddressedLocations) {
  struct Case {
    std::uint32_t base;
    const char* text;
  };
  const Case cases[] = {
      {0x40, "0x00040 cycles=0..10 Delay\n0x00044 cycles=10..10 Return\n"},
      {0x0, "0x00000 cycles=0..10 Delay\n0x00004 cycles=10..10 Return\n"},
      {0xabcd0, "0xabcd0 cycles=0..10 Delay\n0xabcd4 cycles=10..10 Return\n"},
      {0x123456, "0x123456 cycles=0..10 Delay\n0x12345a cycles=10..10 Return\n"},
      {0xFFFFFFF8, "0xfffffff8 cycles=0..10 Delay\n0xfffffffc cycles=10..10 Return\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const auto decoded = diagnose_plan_program(Words{0x40A00009, 0x43A00000}, c.base);
    ASSERT_TRUE(decoded.has_value());
    // The addition is done in uint32; for the largest base, 0xFFFFFFF8 + 4 = 0xFFFFFFFC still
    // fits, so the expected address does not wrap.
    EXPECT_EQ(decoded->instructions[1].address, c.base + 4);
    EXPECT_EQ(decoded->render(), c.text);
  }
}

TEST(DiagnosePlanProgram, AddressOfAPairedSendSkipsItsSecondWord) {
  Words words{delay_word(1), delay_word(1)};
  push_paired(words, 3, 1, 0, 0, 0);
  words.push_back(RETURN_WORD);
  // Base 0x100: the two delays sit at 0x100 and 0x104, and the paired send at 0x108 takes words 2
  // and 3. Return is therefore word 4 at 0x100 + 4 * 4 = 0x110, which gives four instructions from
  // five words.
  const auto decoded = diagnose_plan_program(words, 0x100);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->instructions.size(), 4u);
  EXPECT_EQ(decoded->instructions[2].address, 0x108u);
  EXPECT_EQ(decoded->instructions[3].address, 0x110u);
  EXPECT_EQ(decoded->instructions[3].word_index, 4u);
  EXPECT_EQ(decoded->word_count, 5u);
}

TEST(DiagnosePlanProgram, Errors) {
  struct Case {
    const char* name;
    Words words;
    std::optional<std::uint32_t> base;
    std::optional<const char*> reason;  // absent: decodes
  };
  // 8191 longest delays end at 2^32 - 2^19; one more cycle budget of 2^19 - 1 fits exactly.
  Words at_limit(8191, delay_word(kMaxDelayCycles));
  at_limit.push_back(delay_word(kMaxDelayCycles - 1));
  // One more full delay instead of kMaxDelayCycles - 1 pushes the end one cycle past what a uint32
  // holds, which must fail instead of wrapping.
  Words past_limit(8191, delay_word(kMaxDelayCycles));
  past_limit.push_back(delay_word(kMaxDelayCycles));
  // A paired-send word with nothing after it is truncated, with or without a base. With base
  // 0xFFFFFFF8 the second word sits at 0xFFFFFFFC and fits; with base 0xFFFFFFFC it would be at
  // 2^32 and overflows. Without a base no addresses exist, so nothing is checked.
  const std::vector<Case> cases = {
      {"lone paired word", {0xF0000000}, std::nullopt, "truncated SENDPICP payload"},
      {"paired word last", {delay_word(2), 0xFFFFFFFF}, std::nullopt, "truncated SENDPICP payload"},
      {"paired word last with base", {delay_word(2), 0xF7E00000}, 0x40, "truncated SENDPICP payload"},
      {"cycles reach u32 max", at_limit, std::nullopt, std::nullopt},
      {"cycles pass u32 max", past_limit, std::nullopt, "diagnostic event horizon overflow"},
      {"last address fits", {delay_word(1), RETURN_WORD}, 0xFFFFFFF8, std::nullopt},
      {"address passes u32 max", {delay_word(1), RETURN_WORD}, 0xFFFFFFFC, "diagnostic row address overflow"},
      {"address overflow without base is not checked", {delay_word(1), RETURN_WORD}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = diagnose_plan_program(c.words, c.base);
    // A failing case must fail identically from chunked storage. This covers a payload missing at
    // the very end of the last chunk as well as the cycle overflow.
    if (c.reason) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), schedule_error(*c.reason));
      // The same words in chunked storage fail the same way.
      const auto from_chunks = diagnose_plan_program(chunked(c.words), c.base);
      ASSERT_FALSE(from_chunks.has_value());
      EXPECT_EQ(from_chunks.error(), decoded.error());
    } else {
      // On an unexpected failure the error's debug text is streamed into the assertion message.
      ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
    }
  }
  // The at-limit program ends at exactly 4294967295, so the horizon check lets the end cycle equal
  // the uint32 maximum.
  const auto at = diagnose_plan_program(at_limit);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->end_cycle, kU32Max);
}

// ---- Rendering ----------------------------------------------------------------------

TEST(PlanProgramDiagnosticRender, EveryOperationKind) {
  // Sync and Unknown take zero cycles, like Return. Controls keep their flag bits in value:
  // kXpicNoSource renders as 1600, and the Pic format flag remains inside 262146. A control
  // carried by a send also keeps its flag, while raw_operand drops it (1600 against 9792). Paired
  // sends list the Xpic control before the Pic one and take two words, so indices 13 and 15 never
  // appear in the output.
  Words words = {
      xpic_word(66, 113),                                           // 0: 0..113
      xpic_word(kXpicNoSource, 4),                                  // 1: 113..117
      pic_word(0, 9),                                               // 2: 117..126
      pic_word(kPicFormatFlag | 2, 128),                            // 3: 126..254
      delay_word(6),                                                // 4: 254..260
      first_send_word(16, 1, 1024),                                 // 5: 260..276
      continuation_send_word(100, 1),                               // 6: 276..376
      continuation_send_word(64, 3) | (0x7FFu << 3),                // 7: 376..440, operand all ones
      control_send_word(4, pic_word(kPicFormatFlag | 2, 1)),        // 8: 440..444
      control_send_word(3, xpic_word(kXpicPairedFlag | 0x640, 1)),  // 9: 444..447
      delay_word(1),                                                // 10: 447..448
      sync_word(3),                                                 // 11
  };
  // Paired send with control 5: raw_operand is the address argument 0x123, printed in decimal as
  // 291, and its 64 items give the span 448..512.
  push_paired(words, 64, 5, 0x123, kPicFormatFlag | 1, kXpicPairedFlag | 7);  // 12-13: 448..512
  // Control 0 still renders as Some(0), so send_control is None only for the single-control
  // carriers at words 8 and 9.
  push_paired(words, 2, 0, 0, 0x200, 7);                                      // 14-15: 512..514
  // A word outside every instruction class decodes as Unknown with zero duration instead of making
  // decoding fail.
  words.push_back(1234);                                                      // 16
  words.push_back(RETURN_WORD);                                               // 17

  const auto decoded = diagnose_plan_program(words, std::nullopt);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->render(),
            "word+0 cycles=0..113 IncomingControl(IncomingControl { stream: Xpic, value: 66 })\n"
            "word+1 cycles=113..117 IncomingControl(IncomingControl { stream: Xpic, value: 1600 })\n"
            "word+2 cycles=117..126 IncomingControl(IncomingControl { stream: Pic, value: 0 })\n"
            "word+3 cycles=126..254 IncomingControl(IncomingControl { stream: Pic, value: 262146 })\n"
            "word+4 cycles=254..260 Delay\n"
            "word+5 cycles=260..276 Send { encoding: Explicit, words: 16, raw_operand: 1024, send_control: Some(1), "
            "controls: [] }\n"
            "word+6 cycles=276..376 Send { encoding: Offset, words: 100, raw_operand: 0, send_control: Some(1), "
            "controls: [] }\n"
            "word+7 cycles=376..440 Send { encoding: Offset, words: 64, raw_operand: 2047, send_control: Some(3), "
            "controls: [] }\n"
            "word+8 cycles=440..444 Send { encoding: Pic, words: 4, raw_operand: 2, send_control: None, "
            "controls: [IncomingControl { stream: Pic, value: 262146 }] }\n"
            "word+9 cycles=444..447 Send { encoding: Pic, words: 3, raw_operand: 1600, send_control: None, "
            "controls: [IncomingControl { stream: Xpic, value: 9792 }] }\n"
            "word+10 cycles=447..448 Delay\n"
            "word+11 cycles=448..448 Sync(3)\n"
            "word+12 cycles=448..512 Send { encoding: PicPair, words: 64, raw_operand: 291, send_control: Some(5), "
            "controls: [IncomingControl { stream: Xpic, value: 8199 }, IncomingControl { stream: Pic, value: "
            "262145 }] }\n"
            "word+14 cycles=512..514 Send { encoding: PicPair, words: 2, raw_operand: 0, send_control: Some(0), "
            "controls: [IncomingControl { stream: Xpic, value: 7 }, IncomingControl { stream: Pic, value: 512 }] }\n"
            "word+16 cycles=514..514 Unknown(1234)\n"
            "word+17 cycles=514..514 Return\n");
  // Eighteen words yield sixteen instructions, because each of the two paired sends occupies two
  // words.
  EXPECT_EQ(decoded->end_cycle, 514u);
  EXPECT_EQ(decoded->word_count, 18u);
}

TEST(PlanProgramDiagnosticRender, TileDumpOfASendingAndReceivingTile) {
  const Words words = {
      xpic_word(66, 113), xpic_word(kXpicNoSource, 4),  delay_word(23), first_send_word(16, 1, 1024), pic_word(0, 9),
      delay_word(24),     first_send_word(12, 1, 3072), RETURN_WORD};
  // Chunked storage with no base: the text must match what the same words give from a span, with
  // word+N labels.
  const auto decoded = diagnose_plan_program(chunked(words));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->render(),
            "word+0 cycles=0..113 IncomingControl(IncomingControl { stream: Xpic, value: 66 })\n"
            "word+1 cycles=113..117 IncomingControl(IncomingControl { stream: Xpic, value: 1600 })\n"
            "word+2 cycles=117..140 Delay\n"
            "word+3 cycles=140..156 Send { encoding: Explicit, words: 16, raw_operand: 1024, send_control: Some(1), "
            "controls: [] }\n"
            "word+4 cycles=156..165 IncomingControl(IncomingControl { stream: Pic, value: 0 })\n"
            "word+5 cycles=165..189 Delay\n"
            "word+6 cycles=189..201 Send { encoding: Explicit, words: 12, raw_operand: 3072, send_control: Some(1), "
            "controls: [] }\n"
            "word+7 cycles=201..201 Return\n");
}

TEST(PlanProgramDiagnosticRender, DebugFormsOfTheParts) {
  EXPECT_EQ(debug_name(Stream::Pic), "Pic");
  EXPECT_EQ(debug_name(Stream::Xpic), "Xpic");
  EXPECT_EQ(debug_name(SendEncoding::Explicit), "Explicit");
  EXPECT_EQ(debug_name(SendEncoding::Offset), "Offset");
  EXPECT_EQ(debug_name(SendEncoding::Pic), "Pic");
  EXPECT_EQ(debug_name(SendEncoding::PicPair), "PicPair");
  EXPECT_EQ((IncomingControl{Stream::Xpic, 1600}).debug(), "IncomingControl { stream: Xpic, value: 1600 }");
  EXPECT_EQ(SendControls{}.debug(), "[]");
  EXPECT_EQ((SendControls{{Stream::Pic, 1}}).debug(), "[IncomingControl { stream: Pic, value: 1 }]");
  EXPECT_EQ(Op(Op::Sync{3}).debug(), "Sync(3)");
  EXPECT_EQ(Op(Op::Sync{255}).debug(), "Sync(255)");
  EXPECT_EQ(Op(Op::Unknown{1234}).debug(), "Unknown(1234)");
  EXPECT_EQ(Op(Op::Unknown{kU32Max}).debug(), "Unknown(4294967295)");
  EXPECT_EQ(Op(Op::Delay{}).debug(), "Delay");
  EXPECT_EQ(Op(Op::Return{}).debug(), "Return");
  EXPECT_EQ(Op(IncomingControl{Stream::Xpic, 1600}).debug(),
            "IncomingControl(IncomingControl { stream: Xpic, value: 1600 })");
  EXPECT_EQ(
      Op(Op::Send{.encoding = SendEncoding::Explicit, .words = 64, .raw_operand = 0, .send_control = 1, .controls = {}})
          .debug(),
      "Send { encoding: Explicit, words: 64, raw_operand: 0, send_control: Some(1), controls: [] }");
  // A hand-built instruction with an address renders the zero-padded hex address instead of
  // word+9, so the address, when present, takes the place of the word index in the label.
  const DecodedPlanInstruction instruction{
      .operation = Op::Sync{3}, .address = 0x1f, .word_index = 9, .start_cycle = 7, .end_cycle = 7};
  EXPECT_EQ(instruction.render(), "0x0001f cycles=7..7 Sync(3)\n");
}

TEST(PlanProgramDiagnosticRender, OperationKindsFollowDeclarationOrder) {
  EXPECT_EQ(Op(Op::Delay{}).kind(), Op::Kind::Delay);
  EXPECT_EQ(Op(IncomingControl{}).kind(), Op::Kind::IncomingControl);
  EXPECT_EQ(Op(Op::Send{}).kind(), Op::Kind::Send);
  EXPECT_EQ(Op(Op::Sync{}).kind(), Op::Kind::Sync);
  EXPECT_EQ(Op(Op::Return{}).kind(), Op::Kind::Return);
  EXPECT_EQ(Op(Op::Unknown{}).kind(), Op::Kind::Unknown);
  // Kind values follow the variant order from zero, so Unknown, the sixth kind, is 5.
  EXPECT_EQ(static_cast<int>(Op::Kind::Unknown), 5);
}

// ---- Decoding against a model -------------------------------------------------------

struct ModelInstruction {
  // The operation that decoding must report for the words appended.
  PlanOperation operation;
  // Cycles the instruction adds to the running count; 0 for Return, Sync and Unknown, the item
  // count for sends, the delay or advance otherwise.
  std::uint32_t duration;
  // Words appended by the constructor: 2 for a paired send, 1 otherwise.
  std::size_t length;
};

// A random instruction built with the word constructors, and what decoding it must give.
ModelInstruction random_instruction(std::mt19937& rng, Words& words) {
  // Both bounds are inclusive, as uniform_int_distribution defines them.
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  // Send controls are drawn from 0 to 7, so control 0 appears in some of the generated sends.
  const auto control = [&] { return static_cast<std::uint8_t>(pick(0, 7)); };
  // Twelve outcomes: cases 0 to 9 plus 10 and 11, which both reach default, so Unknown words are
  // drawn about twice as often as any single other kind.
  switch (pick(0, 11)) {
    case 0:
      words.push_back(RETURN_WORD);
      return {Op::Return{}, 0, 1};
    case 1: {
      // Three delays in four are short (1 to 50); the rest may reach kMaxDelayCycles, so long
      // spans are also covered.
      const std::uint32_t d = pick(0, 3) == 0 ? pick(1, kMaxDelayCycles) : pick(1, 50);
      words.push_back(delay_word(d));
      return {Op::Delay{}, d, 1};
    }
    case 2: {
      // Xpic values span 14 bits, and an advance of at least 1 becomes the instruction's duration.
      const std::uint32_t value = pick(0, 0x3FFF);
      const std::uint32_t advance = pick(1, kMaxXpicAdvance);
      words.push_back(xpic_word(value, advance));
      return {IncomingControl{Stream::Xpic, value}, advance, 1};
    }
    case 3: {
      // Pic values span 19 bits, five more than Xpic.
      const std::uint32_t value = pick(0, 0x7FFFF);
      const std::uint32_t advance = pick(1, kMaxPicAdvance);
      words.push_back(pic_word(value, advance));
      return {IncomingControl{Stream::Pic, value}, advance, 1};
    }
    case 4: {
      const std::uint32_t items = pick(1, 64);
      const std::uint8_t k = control();
      const std::uint32_t address = pick(0, kMaxSendAddressField);
      const std::uint32_t pic = pick(0, 0x7FFFF);
      const std::uint32_t xpic = pick(0, 0x3FFF);
      push_paired(words, items, k, address, pic, xpic);
      // A paired send reports the address as raw_operand and lists its controls Xpic first, then
      // Pic, whatever the argument order. It lasts one cycle per item and takes two words.
      return {Op::Send{SendEncoding::PicPair, items, address, k, {{Stream::Xpic, xpic}, {Stream::Pic, pic}}}, items, 2};
    }
    case 5: {
      const std::uint32_t items = pick(1, 64);
      const std::uint32_t value = pick(0, 0x7FFFF);
      words.push_back(control_send_word(items, pic_word(value, 1)));
      // A Pic-carrying send keeps only the low 18 bits of the value as raw_operand, while its
      // control keeps all 19; it has no send control.
      return {Op::Send{SendEncoding::Pic, items, value & 0x3FFFF, std::nullopt, {{Stream::Pic, value}}}, items, 1};
    }
    case 6: {
      const std::uint32_t items = pick(1, 64);
      const std::uint32_t value = pick(0, 0x3FFF);
      words.push_back(control_send_word(items, xpic_word(value, 1)));
      // The value's bit 13 travels in bit 18, outside the 18-bit operand.
      return {Op::Send{SendEncoding::Pic, items, value & 0x1FFF, std::nullopt, {{Stream::Xpic, value}}}, items, 1};
    }
    case 7: {
      const std::uint32_t items = pick(1, 64);
      const std::uint8_t k = control();
      const std::uint32_t address = pick(0, kMaxSendAddressField);
      words.push_back(first_send_word(items, k, address));
      // An explicit first send reports its address field as raw_operand and carries no controls.
      return {Op::Send{SendEncoding::Explicit, items, address, k, {}}, items, 1};
    }
    case 8: {
      const std::uint32_t items = pick(1, kMaxContinuationItems);
      const std::uint8_t k = control();
      // Most continuation sends have a zero operand; one in four ORs an 11-bit operand in at bit
      // 3, which decoding reports as raw_operand of an Offset send.
      const std::uint32_t operand = pick(0, 3) == 0 ? pick(0, 0x7FF) : 0;
      words.push_back(continuation_send_word(items, k) | (operand << 3));
      return {Op::Send{SendEncoding::Offset, items, operand, k, {}}, items, 1};
    }
    case 9: {
      // Sync ids cover the whole byte range and take zero cycles.
      const auto id = static_cast<std::uint8_t>(pick(0, 255));
      words.push_back(sync_word(id));
      return {Op::Sync{id}, 0, 1};
    }
    default: {
      // Everything below the delay range, and the gaps between the classes.
      const std::uint32_t others[] = {pick(0, 0x409FFFFF),          pick(0x40A80000, 0x417FFFFF),
                                      pick(0x41800100, 0x439FFFFF), pick(0x43A00001, 0x5FFFFFFF),
                                      pick(0x68000000, 0x6FFFFFFF), pick(0x80000000, 0xEFFFFFFF)};
      // All six ranges are drawn and then one is picked uniformly, so small ranges are sampled as
      // often as large ones.
      const std::uint32_t w = others[pick(0, 5)];
      words.push_back(w);
      return {Op::Unknown{w}, 0, 1};
    }
  }
}

TEST(DiagnosePlanProgram, MatchesTheConstructorModelInBothStorages) {
  // A fixed seed makes every run build the same 200 programs.
  std::mt19937 rng(0x5eed);
  for (int program = 0; program < 200; ++program) {
    SCOPED_TRACE(program);
    Words words;
    std::vector<DecodedPlanInstruction> expected;
    // Even-numbered programs get a base in [0, 2^20] and odd ones none, so both label forms are
    // compared.
    const std::optional<std::uint32_t> base =
        program % 2 == 0 ? std::optional<std::uint32_t>(std::uniform_int_distribution<std::uint32_t>(0, 1u << 20)(rng))
                         : std::nullopt;
    // Long enough that chunk boundaries fall inside paired sends.
    const int count = std::uniform_int_distribution<int>(0, 400)(rng);
    std::uint32_t cycle = 0;
    for (int i = 0; i < count; ++i) {
      // Taken before the constructor appends, this is the index of the instruction's first word;
      // after a paired send the next index jumps by two, as decoding must.
      const std::size_t index = words.size();
      const ModelInstruction m = random_instruction(rng, words);
      // The expected address is base + 4 * first word index. It cannot overflow: the base is at
      // most 2^20 and there are at most 800 words.
      expected.push_back(
          {.operation = m.operation,
           .address = base ? std::optional<std::uint32_t>(*base + 4 * static_cast<std::uint32_t>(index)) : std::nullopt,
           .word_index = index,
           .start_cycle = cycle,
           .end_cycle = cycle + m.duration});
      // Durations add up into the expected end cycle; a program with zero instructions expects an
      // end cycle of 0.
      cycle += m.duration;
    }

    const auto from_span = diagnose_plan_program(words, base);
    ASSERT_TRUE(from_span.has_value()) << from_span.error().debug();
    EXPECT_EQ(from_span->instructions, expected);
    EXPECT_EQ(from_span->end_cycle, cycle);
    EXPECT_EQ(from_span->word_count, words.size());

    const auto from_chunks = diagnose_plan_program(chunked(words), base);
    ASSERT_TRUE(from_chunks.has_value());
    // The chunked result must equal the span result as a whole value, instructions and totals
    // included.
    EXPECT_EQ(*from_chunks, *from_span);
  }
}

TEST(DiagnosePlanProgram, PairedSendAcrossAChunkBoundary) {
  Words words(127, delay_word(1));
  push_paired(words, 5, 1, 9, 0x300, 0x41);  // words 127 and 128: the pair straddles two chunks
  words.push_back(RETURN_WORD);
  const Chunked<std::uint32_t> stored = chunked(words);
  // With 130 words stored in two chunks, the pair at words 127 and 128 is split between them, so
  // decoding must read its second word from the next chunk.
  ASSERT_EQ(stored.chunk_count(), 2u);
  const auto decoded = diagnose_plan_program(stored);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->instructions.size(), 129u);
  const Op::Send* send = decoded->instructions[127].operation.send();
  ASSERT_NE(send, nullptr);
  // The controls come out Xpic then Pic even though push_paired takes the Pic value first.
  EXPECT_EQ(send->controls, (SendControls{{Stream::Xpic, 0x41}, {Stream::Pic, 0x300}}));
  // 127 one-cycle delays plus the 5-item send give 132; Return adds nothing.
  EXPECT_EQ(decoded->end_cycle, 132u);
}

// ---- Validation against a schedule --------------------------------------------------

struct Row {
  // First cycle of a sender row; rows are half-open, so [10, 26) holds 16 payload cycles.
  std::uint32_t start;
  // Cycle the row ends at, excluded from the row.
  std::uint32_t end;
};

// Every row gets the same three placeholder words; the tests vary only start and end. Rows and
// events are copied into Chunked storage in the order given, and the horizon is the cycle the
// program must end at.
TileProgramSchedule make_schedule(std::uint32_t horizon, const std::vector<Row>& rows,
                                  const std::vector<ReceiveEvent>& events) {
  Chunked<ScheduledSenderRow> sender_rows;
  for (const Row& r : rows) {
    ScheduledSenderRow row;
    row.words = {ROW_SYNC_WORD, first_send_word(1, 1), RETURN_WORD};
    row.start = r.start;
    row.end = r.end;
    sender_rows.push(row);
  }
  Chunked<ReceiveEvent> receive_events;
  for (const ReceiveEvent& e : events) receive_events.push(e);
  return TileProgramSchedule(std::move(sender_rows), std::move(receive_events), horizon);
}

ReceiveEvent event(std::uint32_t cycle, std::uint32_t word) {
  // The kind is derived from the word and dereferenced without a check, so only words that
  // receive_event_kind classifies may be passed here.
  return {.cycle = cycle, .word = word, .kind = *receive_event_kind(word)};
}

// A tile that receives, sends two rows (the second carrying a Pic control),
// issues a Pointer + Source pair through a control-0 carrier and sends a
// paired-format row with both controls. The events of the two shared cycles
// are listed in opposite stream orders, so the comparison must sort them.
struct FullTile {
  // The rows match the program's payload sends: 140..156; the 2-item send at 189..191 together
  // with the control send at 191..201; and the paired send at 220..228. The control-0 carrier at
  // 210..220 lies outside every row. A standalone control word is dated at its end cycle (113,
  // 117, 165), while a send-carried control is dated at the send's start + 1 (192, 211, 221). The
  // last event sets its kind explicitly instead of deriving it.
  TileProgramSchedule schedule =
      make_schedule(228, {{140, 156}, {189, 201}, {220, 228}},
                    {event(113, xpic_word(66, 1)),
                     event(117, xpic_word(kXpicNoSource, 1)),
                     event(165, pic_word(0, 1)),
                     event(192, pic_word(0x80, 1)),
                     event(211, pic_word(0x200, 1)),
                     event(211, xpic_word(7, 1)),
                     event(221, xpic_word(kXpicPairedFlag | 9, 1)),
                     {.cycle = 221, .word = pic_word(kPicFormatFlag | 1, 1), .kind = ReceiveEventKind::Format}});

  // Both variants end at 220. The late variant delays the control-0 carrier by one cycle and sends
  // one item fewer, so only the carrier's control cycle moves (212 instead of 211).
  Words program(bool late_carrier = false) const {
    Words w = {
        xpic_word(66, 113),                        // 0..113
        xpic_word(kXpicNoSource, 4),               // 113..117
        delay_word(23),                            // 117..140
        first_send_word(16, 1, 1024),              // 140..156
        pic_word(0, 9),                            // 156..165
        delay_word(24),                            // 165..189
        first_send_word(2, 1, 3072),               // 189..191
        control_send_word(10, pic_word(0x80, 1)),  // 191..201, control at 192
    };
    if (late_carrier) {
      w.push_back(delay_word(9));         // 201..210
      w.push_back(delay_word(1));         // 210..211
      push_paired(w, 9, 0, 0, 0x200, 7);  // 211..220, controls at 212
    } else {
      w.push_back(delay_word(8));          // 201..209
      w.push_back(delay_word(1));          // 209..210
      push_paired(w, 10, 0, 0, 0x200, 7);  // 210..220, controls at 211
    }
    push_paired(w, 8, 5, 0x10, kPicFormatFlag | 1, kXpicPairedFlag | 9);  // 220..228, controls at 221
    w.push_back(RETURN_WORD);
    return w;
  }
};

TEST(ValidateTileProgram, AcceptsTheProgramOfItsSchedule) {
  const FullTile tile;
  const Words words = tile.program();
  // The first argument is a tile number; on success validation returns exactly what decoding
  // gives.
  const auto validated = validate_tile_program(3, tile.schedule, words);
  ASSERT_TRUE(validated.has_value()) << validated.error().debug();
  const auto decoded = diagnose_plan_program(words);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*validated, *decoded);
  EXPECT_EQ(validated->end_cycle, 228u);

  const auto from_chunks = validate_tile_program(3, tile.schedule, chunked(words));
  ASSERT_TRUE(from_chunks.has_value());
  EXPECT_EQ(*from_chunks, *validated);
}

TEST(ValidateTileProgram, EmptyScheduleAndReturnOnlyProgram) {
  // Horizon 0 with no rows or events: Return takes zero cycles, so the program ends at the
  // horizon.
  const auto validated = validate_tile_program(0, make_schedule(0, {}, {}), Words{RETURN_WORD});
  ASSERT_TRUE(validated.has_value());
  EXPECT_EQ(validated->instructions.size(), 1u);
}

TEST(ValidateTileProgram, DecodingErrorsPassThrough) {
  // A decoding failure comes back unchanged, before any check against the schedule runs.
  const auto validated = validate_tile_program(0, make_schedule(2, {}, {}), Words{delay_word(2), 0xF0000000});
  ASSERT_FALSE(validated.has_value());
  EXPECT_EQ(validated.error(), schedule_error("truncated SENDPICP payload"));
}

TEST(ValidateTileProgram, ProgramOneDelayCycleShort) {
  const TileProgramSchedule schedule = make_schedule(11, {}, {});
  // The program ends at 10 while the horizon is 11. The end must equal the horizon exactly, as the
  // passing 11-cycle program below shows.
  const auto validated = validate_tile_program(0, schedule, Words{delay_word(10), RETURN_WORD});
  ASSERT_FALSE(validated.has_value());
  EXPECT_EQ(validated.error(), schedule_error("encoded tile horizon mismatch"));
  EXPECT_TRUE(validate_tile_program(0, schedule, Words{delay_word(11), RETURN_WORD}).has_value());
}

TEST(ValidateTileProgram, UnknownWord) {
  // Decoding accepts the Unknown word, but validation rejects it; the horizon of 10 matches, so
  // only the unknown word can fail.
  const auto validated =
      validate_tile_program(0, make_schedule(10, {}, {}), Words{delay_word(10), 0x12345678, RETURN_WORD});
  ASSERT_FALSE(validated.has_value());
  EXPECT_EQ(validated.error(), schedule_error("unknown encoded exchange instruction"));
}

TEST(ValidateTileProgram, PairedCarrierOneCycleLate) {
  const FullTile tile;
  // Everything else matches the schedule, but the carrier's controls fall at 212 instead of 211,
  // which the control check reports.
  const auto validated = validate_tile_program(3, tile.schedule, tile.program(/*late_carrier=*/true));
  ASSERT_FALSE(validated.has_value());
  EXPECT_EQ(validated.error(), schedule_error("encoded incoming-control mismatch"));
}

TEST(ValidateTileProgram, IncomingControlMismatches) {
  struct Case {
    const char* name;
    std::vector<ReceiveEvent> events;
    Words words;
  };
  // Timing alone: one Xpic source at cycle 5 over a ten-cycle program.
  const std::vector<Case> cases = {
      {"control one cycle early", {event(5, xpic_word(66, 1))}, {xpic_word(66, 4), delay_word(6), RETURN_WORD}},
      {"wrong value", {event(5, xpic_word(66, 1))}, {xpic_word(67, 5), delay_word(5), RETURN_WORD}},
      {"wrong stream", {event(5, xpic_word(66, 1))}, {pic_word(66, 5), delay_word(5), RETURN_WORD}},
      {"missing control", {event(5, xpic_word(66, 1))}, {delay_word(10), RETURN_WORD}},
      {"extra control", {}, {xpic_word(66, 5), delay_word(5), RETURN_WORD}},
      {"paired flag differs",
       {event(5, xpic_word(kXpicPairedFlag | 66, 1))},
       {xpic_word(66, 5), delay_word(5), RETURN_WORD}},
      {"format marker differs",
       {event(5, pic_word(kPicFormatFlag | 1, 1))},
       {pic_word(1, 5), delay_word(5), RETURN_WORD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto validated = validate_tile_program(0, make_schedule(10, {}, c.events), c.words);
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(validated.error(), schedule_error("encoded incoming-control mismatch"));
  }
}

TEST(ValidateTileProgram, ExpectedControlsTakeStreamAndValueWidthFromTheKind) {
  // Pic kinds compare by the low 19 bits, Xpic kinds by the low 14.
  const TileProgramSchedule schedule =
      make_schedule(10, {},
                    {{.cycle = 3, .word = pic_word(0x7FFFF, 1), .kind = ReceiveEventKind::PairedPointer},
                     {.cycle = 6, .word = xpic_word(0x3FFF, 1), .kind = ReceiveEventKind::PairedTeardown}});
  const Words words = {pic_word(0x7FFFF, 3), xpic_word(0x3FFF, 3), delay_word(4), RETURN_WORD};
  EXPECT_TRUE(validate_tile_program(0, schedule, words).has_value());
}

TEST(ValidateTileProgram, SenderIntervalMismatches) {
  struct Case {
    const char* name;
    Words words;
  };
  // One row with 16 payload cycles over [10, 26).
  const std::vector<Case> cases = {
      {"payload split with a one-cycle gap",
       {delay_word(10), first_send_word(8, 1), delay_word(1), continuation_send_word(8, 1), RETURN_WORD}},
      {"starts a cycle late", {delay_word(11), first_send_word(16, 1), RETURN_WORD}},
      {"starts a cycle early", {delay_word(9), first_send_word(17, 1), RETURN_WORD}},
      {"ends a cycle early", {delay_word(10), first_send_word(15, 1), delay_word(1), RETURN_WORD}},
      {"runs a cycle past the row", {delay_word(10), first_send_word(17, 1), RETURN_WORD}},
      {"nothing sent", {delay_word(26), RETURN_WORD}},
      {"send control 0 carries no payload", {delay_word(10), first_send_word(16, 0), RETURN_WORD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = diagnose_plan_program(c.words);
    ASSERT_TRUE(decoded.has_value());
    // The horizon is taken from the decoded end cycle and no events are scheduled, so the sender
    // check is the first one that can fail.
    const auto validated = validate_tile_program(0, make_schedule(decoded->end_cycle, {{10, 26}}, {}), c.words);
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(validated.error(), schedule_error("encoded sender interval mismatch"));
  }
}

TEST(ValidateTileProgram, RowWithoutPayloadCyclesIsNeverMatched) {
  // No send can tile an empty interval, so such a row always fails.
  const Words words = {delay_word(20), RETURN_WORD};
  // Even a program that sends nothing fails here: the row at [10, 10) cannot be matched.
  const auto validated = validate_tile_program(0, make_schedule(20, {{10, 10}}, {}), words);
  ASSERT_FALSE(validated.has_value());
  EXPECT_EQ(validated.error(), schedule_error("encoded sender interval mismatch"));
}

TEST(ValidateTileProgram, RowsTiledBySeveralSends) {
  // Adjacent sends with the same non-zero control cover [10, 26) together: 16, 8 + 8 and 1 + 14 +
  // 1 payload cycles starting at 10.
  const std::vector<Words> programs = {
      {delay_word(10), first_send_word(16, 1), RETURN_WORD},
      {delay_word(10), first_send_word(8, 1), continuation_send_word(8, 1), RETURN_WORD},
      {delay_word(10), first_send_word(1, 2), continuation_send_word(14, 2), continuation_send_word(1, 2), RETURN_WORD},
  };
  for (const Words& words : programs) {
    EXPECT_TRUE(validate_tile_program(0, make_schedule(26, {{10, 26}}, {}), words).has_value());
  }
}

TEST(ValidateTileProgram, UnexpectedOutgoingIntervals) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    Words words;
  };
  // Each program sends outside or beyond its rows while the rows themselves are matched; the
  // single-control send has no row at all.
  const std::vector<Case> cases = {
      {"send after the only row",
       {{10, 20}},
       {delay_word(10), first_send_word(10, 1), delay_word(5), continuation_send_word(5, 1), RETURN_WORD}},
      {"send before the first row",
       {{10, 20}},
       {delay_word(2), first_send_word(3, 1), delay_word(5), first_send_word(10, 1), RETURN_WORD}},
      {"send without any row", {}, {delay_word(3), first_send_word(2, 1), RETURN_WORD}},
      {"single-control send outside rows", {}, {delay_word(3), control_send_word(2, pic_word(0x40, 1)), RETURN_WORD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = diagnose_plan_program(c.words);
    ASSERT_TRUE(decoded.has_value());
    std::vector<ReceiveEvent> events;
    // Each carried control is scheduled at its send's start + 1, as validation dates it, so the
    // control check passes and the outgoing-interval check is reached. Only Pic controls occur in
    // these cases, which is why the event is built with pic_word.
    for (const DecodedPlanInstruction& instruction : decoded->instructions)
      if (const Op::Send* send = instruction.operation.send())
        for (const IncomingControl& control : send->controls)
          events.push_back(event(instruction.start_cycle + 1, pic_word(control.value, 1)));
    const auto validated = validate_tile_program(0, make_schedule(decoded->end_cycle, c.rows, events), c.words);
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(validated.error(), schedule_error("unexpected encoded outgoing interval"));
  }
}

TEST(ValidateTileProgram, CarrierWithSendControlZeroMayLieOutsideRows) {
  Words words = {delay_word(4), delay_word(5)};
  // A carrier whose send control is 0 needs no row: with its controls scheduled at 10 and the
  // horizon at 20, validation passes with no rows.
  push_paired(words, 11, 0, 0, 0x200, 7);  // 9..20, controls at 10
  words.push_back(RETURN_WORD);
  const TileProgramSchedule schedule =
      make_schedule(20, {}, {event(10, pic_word(0x200, 1)), event(10, xpic_word(7, 1))});
  EXPECT_TRUE(validate_tile_program(0, schedule, words).has_value());
}

TEST(ValidateTileProgram, ChecksRunInOrder) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<ReceiveEvent> events;
    std::uint32_t horizon;
    Words words;
    const char* reason;
  };
  // Each case breaks two checks at once, and the earlier check's reason must win. The order is
  // decoding, horizon, unknown words, incoming controls, sender rows and then sends outside rows.
  const std::vector<Case> cases = {
      {"decoding before horizon", {}, {}, 99, {delay_word(2), 0xF0000000}, "truncated SENDPICP payload"},
      {"horizon before unknown word",
       {},
       {},
       99,
       {delay_word(2), 0x1234, RETURN_WORD},
       "encoded tile horizon mismatch"},
      {"unknown word before controls",
       {},
       {event(1, xpic_word(1, 1))},
       2,
       {delay_word(2), 0x1234, RETURN_WORD},
       "unknown encoded exchange instruction"},
      {"controls before sender rows",
       {{0, 5}},
       {event(1, xpic_word(1, 1))},
       2,
       {delay_word(2), RETURN_WORD},
       "encoded incoming-control mismatch"},
      {"sender rows before stray sends",
       {{0, 5}},
       {},
       10,
       {delay_word(5), first_send_word(5, 1), RETURN_WORD},
       "encoded sender interval mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto validated = validate_tile_program(0, make_schedule(c.horizon, c.rows, c.events), c.words);
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(validated.error(), schedule_error(c.reason));
  }
}

// ---- The debug event of a control mismatch -----------------------------------------

std::chrono::system_clock::time_point epoch_clock() { return std::chrono::system_clock::time_point{}; }

// Captures log output for one test. SetUp stops the test if the capture failed to set up, and
// install sets the level filter and pins the clock to the epoch, so timestamps read
// 1970-01-01T00:00:00.000000Z.
class ControlMismatchEvent : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.ok()); }
  void install(std::string_view filter) { log_.install(filter, false, false, epoch_clock); }
  std::string output() { return log_.output(); }

  // A Pointer + Source pair at cycle 10, carried by a paired send of control 0.
  static TileProgramSchedule pair_schedule() {
    // The events are listed Xpic first, but the log shows Pic first at the same cycle, so both
    // sides are sorted before they are compared.
    return make_schedule(20, {}, {event(10, xpic_word(7, 1)), event(10, pic_word(0x200, 1))});
  }

  // Owns the captured output read by output().
  kel_runtime::testing::LogCapture log_;
};

TEST_F(ControlMismatchEvent, LateCarrierIsLoggedAtDebug) {
  install("kel_exchange::diagnostic=debug");
  Words words = {delay_word(5), delay_word(5)};
  push_paired(words, 10, 0, 0, 0x200, 7);  // 10..20: controls at 11 instead of 10
  words.push_back(RETURN_WORD);
  // Index 0 already differs, because the sorted actual list starts at cycle 11 and the expected
  // list at 10. The windows show both full lists, and the tile number 7 is logged.
  const auto validated = validate_tile_program(7, pair_schedule(), words);
  ASSERT_FALSE(validated.has_value());
  EXPECT_EQ(validated.error(), schedule_error("encoded incoming-control mismatch"));
  EXPECT_EQ(output(),
            "1970-01-01T00:00:00.000000Z DEBUG kel_exchange::diagnostic: encoded incoming controls differ from the "
            "phase schedule tile=7 first_mismatch=0 actual_len=2 expected_len=2 "
            "actual=(11, IncomingControl { stream: Pic, value: 512 }) "
            "expected=(10, IncomingControl { stream: Pic, value: 512 }) "
            "actual_window=[(11, IncomingControl { stream: Pic, value: 512 }), "
            "(11, IncomingControl { stream: Xpic, value: 7 })] "
            "expected_window=[(10, IncomingControl { stream: Pic, value: 512 }), "
            "(10, IncomingControl { stream: Xpic, value: 7 })]\n");
}

TEST_F(ControlMismatchEvent, ExtraControlHasNoExpectedEntry) {
  install("debug");
  Words words = {delay_word(4), delay_word(5)};
  push_paired(words, 10, 0, 0, 0x200, 7);        // 9..19, controls at 10 as scheduled
  words.push_back(xpic_word(kXpicNoSource, 1));  // 19..20: not in the schedule
  words.push_back(RETURN_WORD);
  // The first two entries match; the extra Xpic control at 20 makes index 2 the first mismatch,
  // which equals expected_len, so expected prints None.
  const auto validated = validate_tile_program(2, pair_schedule(), words);
  ASSERT_FALSE(validated.has_value());
  EXPECT_EQ(validated.error(), schedule_error("encoded incoming-control mismatch"));
  EXPECT_EQ(output(),
            "1970-01-01T00:00:00.000000Z DEBUG kel_exchange::diagnostic: encoded incoming controls differ from the "
            "phase schedule tile=2 first_mismatch=2 actual_len=3 expected_len=2 "
            "actual=(20, IncomingControl { stream: Xpic, value: 1600 }) expected=None "
            "actual_window=[(10, IncomingControl { stream: Pic, value: 512 }), "
            "(10, IncomingControl { stream: Xpic, value: 7 }), (20, IncomingControl { stream: Xpic, value: 1600 })] "
            "expected_window=[(10, IncomingControl { stream: Pic, value: 512 }), "
            "(10, IncomingControl { stream: Xpic, value: 7 })]\n");
}

TEST_F(ControlMismatchEvent, WindowSpansThreeBeforeAndThreeAfter) {
  install("debug");
  // Controls at cycles 1..9 on both sides; the sixth differs in value.
  std::vector<ReceiveEvent> events;
  Words words;
  // Each word advances one cycle, so word i ends at cycle i, matching event i; the horizon is 9,
  // the ninth word's end.
  for (std::uint32_t i = 1; i <= 9; ++i) {
    events.push_back(event(i, xpic_word(i, 1)));
    words.push_back(xpic_word(i == 6 ? 60 : i, 1));
  }
  words.push_back(RETURN_WORD);
  const auto validated = validate_tile_program(0, make_schedule(9, {}, events), words);
  ASSERT_FALSE(validated.has_value());
  const std::string text = output();
  const auto entry = [](std::uint32_t cycle, std::uint32_t value) {
    return fmt::format("({}, IncomingControl {{ stream: Xpic, value: {} }})", cycle, value);
  };
  // k = 5: entries 2 up to, not including, 9.
  std::string actual_window = "[";
  // Mismatch index 5 gives window entries at indices 2 to 8, which sit at cycles 3 to 9.
  for (std::uint32_t i = 3; i <= 9; ++i) {
    if (i != 3) actual_window += ", ";
    actual_window += entry(i, i == 6 ? 60 : i);
  }
  actual_window += "]";
  // Only the text up to the start of expected_window is checked, as a substring of the whole line.
  EXPECT_NE(text.find(" first_mismatch=5 actual_len=9 expected_len=9 actual=" + entry(6, 60) +
                      " expected=" + entry(6, 6) + " actual_window=" + actual_window + " expected_window=["),
            std::string::npos)
      << text;
}

TEST_F(ControlMismatchEvent, NothingIsLoggedAboveDebug) {
  // Validation still fails with the mismatch, but an info-level filter for the module suppresses
  // the debug event, leaving the output empty.
  install("kel_exchange::diagnostic=info");
  Words words = {delay_word(5), delay_word(5)};
  push_paired(words, 10, 0, 0, 0x200, 7);
  words.push_back(RETURN_WORD);
  const auto validated = validate_tile_program(7, pair_schedule(), words);
  ASSERT_FALSE(validated.has_value());
  EXPECT_EQ(validated.error(), schedule_error("encoded incoming-control mismatch"));
  EXPECT_EQ(output(), "");
}

}  // namespace
}  // namespace kel_exchange::diagnostic
