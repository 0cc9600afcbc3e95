// The program decoder and its text rendering. Word classes and fields come
// from the instruction-word recognisers, tried in their recognition order.
#include "kel_exchange/diagnostic/PlanProgramDiagnostic.h"

#include <fmt/format.h>

#include <iterator>
#include <limits>

#include "kel_exchange/InstructionWord.h"
#include "kel_runtime/Try.h"

namespace kel_exchange::diagnostic {

// Prints one line per instruction. With a base address, a line looks like "0x01f04 cycles=3..5 "
// followed by the operation. Without one, the line starts with "word+N".
void DecodedPlanInstruction::append_render(std::string& out) const {
  auto it = std::back_inserter(out);
  if (address)
    fmt::format_to(it, "0x{:05x}", *address);
  else
    fmt::format_to(it, "word+{}", word_index);
  fmt::format_to(it, " cycles={}..{} ", start_cycle, end_cycle);
  operation.append_debug(out);
  out += '\n';
}

std::string DecodedPlanInstruction::render() const {
  std::string out;
  append_render(out);
  return out;
}

// Concatenates every instruction's line into one buffer, so the result has one newline-terminated
// line per decoded instruction.
std::string PlanProgramDiagnostic::render() const {
  std::string out;
  for (const DecodedPlanInstruction& instruction : instructions) instruction.append_render(out);
  return out;
}

namespace {

// Upper bound for the overflow checks on cycles, addresses and word counts, which are summed in 64
// bits.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();


// One decoded instruction before placement: the cycles it lasts, and whether it took one word or
// two. A default-constructed value lasts zero cycles and consumes one word.
struct DecodedWord {
  PlanOperation operation;
  std::uint32_t duration = 0;
  std::size_t length = 1;  // words consumed
};

/// A send, which lasts one cycle per item.
inline DecodedWord send_word(const PlanOperation::Send& send, std::size_t length = 1) {
  // A send's duration is its item count, so a send of 5 items advances the cycle by 5.
  return DecodedWord{send, send.words, length};
}

/// The send of a pair of words and the two controls the pair carries.
inline DecodedWord paired_send(std::uint32_t w, std::uint32_t w2) {
  // Consumes two words. The Xpic value comes from the second word alone, while the Pic value
  // combines both words.
  return send_word(
      PlanOperation::Send{
          .encoding = SendEncoding::PicPair,
          .words = send_items(w),
          .raw_operand = send_address_field(w),
          .send_control = send_control(w),
          .controls = {IncomingControl{IncomingControlStream::Xpic, paired_send_xpic_value(w2)},
                       IncomingControl{IncomingControlStream::Pic, paired_send_pic_value(w, w2)}},
      },
      2);
}

inline DecodedWord control_send(std::uint32_t w) {
  // A single carried control whose stream is chosen from the word itself. This send has no send
  // control of its own.
  const auto stream = control_send_is_pic(w) ? IncomingControlStream::Pic : IncomingControlStream::Xpic;
  return send_word(PlanOperation::Send{
      .encoding = SendEncoding::Pic,
      .words = send_items(w),
      .raw_operand = control_send_operand(w),
      .send_control = std::nullopt,
      .controls = {IncomingControl{stream, control_send_value(w)}},
  });
}

/// A send without controls: a first send or a continuation.
inline DecodedWord plain_send(std::uint32_t w, SendEncoding encoding, std::uint32_t items, std::uint32_t operand) {
  return send_word(PlanOperation::Send{
      .encoding = encoding,
      .words = items,
      .raw_operand = operand,
      .send_control = send_control(w),
      .controls = {},
  });
}

/// The instruction at `index` of `count` words.
template <class Words>
std::expected<DecodedWord, ExchangeError> decode_word(Words words, std::size_t index, std::size_t count) {
  const std::uint32_t w = words[index];
  switch (classify_instruction(w)) {
    case InstructionClass::Return:
      return DecodedWord{PlanOperation::Return{}};
    case InstructionClass::Delay:
      return DecodedWord{PlanOperation::Delay{}, delay_cycles(w)};
    case InstructionClass::Xpic:
      return DecodedWord{IncomingControl{IncomingControlStream::Xpic, xpic_value(w)}, xpic_advance(w)};
    case InstructionClass::Pic:
      return DecodedWord{IncomingControl{IncomingControlStream::Pic, pic_value(w)}, pic_advance(w)};
    case InstructionClass::PairedSend:
      // A paired send in the last word has no payload word to read. For example, with count 3 and
      // index 2, the check 3 >= 3 fails.
      if (index + 1 >= count) return std::unexpected(ExchangeError::schedule(ScheduleReason::TruncatedSendpicpPayload));
      return paired_send(w, words[index + 1]);
    case InstructionClass::ControlSend:
      return control_send(w);
    case InstructionClass::FirstSend:
      return plain_send(w, SendEncoding::Explicit, send_items(w), send_address_field(w));
    case InstructionClass::ContinuationSend:
      return plain_send(w, SendEncoding::Offset, continuation_items(w), continuation_operand(w));
    case InstructionClass::Sync:
      return DecodedWord{PlanOperation::Sync{sync_id(w)}};
    case InstructionClass::Other:
      return DecodedWord{PlanOperation::Unknown{w}};
  }
  // Reached only if the classifier yields a value outside the listed classes; the one-word length
  // still lets the loop move on.
  return DecodedWord{};
}

// `words` is a random-access iterator over `count` words; `result` is
// overwritten, keeping its instruction list's storage.
template <class Words>
std::expected<void, ExchangeError> decode(Words words, std::size_t count, std::optional<std::uint32_t> base_address,
                                          PlanProgramDiagnostic& result) {
  // The word count is later stored as a u32 in `word_count`.
  kel_runtime::expect(count <= kU32Max, "decoded program word count fits u32");
  result.instructions.clear();
  // A paired send produces one instruction from two words, so `count` is only an upper bound.
  result.instructions.reserve(count);  // at most one instruction per word

  // Each instruction starts where the previous one ended, so the cycle ranges tile the program
  // from 0 without gaps.
  std::uint32_t cycle = 0;
  std::size_t index = 0;
  while (index < count) {
    const DecodedWord decoded = TRY(decode_word(words, index, count));
    // The sum is done in 64 bits so that passing the u32 limit is detected instead of wrapping.
    // For example, 0xFFFFFFF0 + 0x20 exceeds it.
    const std::uint64_t end = std::uint64_t{cycle} + decoded.duration;
    if (end > kU32Max) return std::unexpected(ExchangeError::schedule(ScheduleReason::DiagnosticEventHorizonOverflow));
    std::optional<std::uint32_t> address;
    if (base_address) {
      // Each word is 4 bytes. With base 0x100 and index 3, the address is 0x10c. The second word
      // of a paired send gets no line of its own.
      const std::uint64_t a = std::uint64_t{*base_address} + 4 * std::uint64_t{index};
      if (a > kU32Max) return std::unexpected(ExchangeError::schedule(ScheduleReason::DiagnosticRowAddressOverflow));
      address = static_cast<std::uint32_t>(a);
    }
    result.instructions.push_back(DecodedPlanInstruction{
        .operation = decoded.operation,
        .address = address,
        .word_index = index,
        .start_cycle = cycle,
        .end_cycle = static_cast<std::uint32_t>(end),
    });
    cycle = static_cast<std::uint32_t>(end);
    // Advances by 2 after a paired send, and by 1 otherwise.
    index += decoded.length;
  }

  // The final cycle is the program's total length in cycles.
  result.end_cycle = cycle;
  result.word_count = static_cast<std::uint32_t>(count);
  return {};
}

// Builds a fresh result through the overwriting overload.
template <class Words>
std::expected<PlanProgramDiagnostic, ExchangeError> decode(Words words, std::size_t count,
                                                           std::optional<std::uint32_t> base_address) {
  PlanProgramDiagnostic result;
  TRY(decode(words, count, base_address, result));
  return result;
}

}  // namespace

std::expected<PlanProgramDiagnostic, ExchangeError> diagnose_plan_program(std::span<const std::uint32_t> words,
                                                                          std::optional<std::uint32_t> base_address) {
  return decode(words.data(), words.size(), base_address);
}

std::expected<PlanProgramDiagnostic, ExchangeError> diagnose_plan_program(const Chunked<std::uint32_t>& words,
                                                                          std::optional<std::uint32_t> base_address) {
  // `decode_word` reads `words[index]`, so the iterator from `begin()` must support indexing.
  return decode(words.begin(), words.len(), base_address);
}

std::expected<void, ExchangeError> diagnose_plan_program_into(std::span<const std::uint32_t> words,
                                                              PlanProgramDiagnostic& out) {
  // Decodes without addresses, reusing the instruction storage already held by `out`.
  return decode(words.data(), words.size(), std::nullopt, out);
}

}  // namespace kel_exchange::diagnostic
