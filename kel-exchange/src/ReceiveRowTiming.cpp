// Receive row timing: the words are walked from the row's sync; every receive
// control yields an event where it takes effect, and a paired send yields its
// Xpic and Pic controls one cycle after it starts. The events are then
// classified, and a row is either ordinary (source and release) or paired
// (format start and end).
#include "kel_exchange/ReceiveRowTiming.h"

#include "CycleArithmetic.h"
#include "kel_runtime/Try.h"

namespace kel_exchange {

namespace {

/// The Xpic and Pic control words carried by a paired send pair.
ReceiveEvent paired_send_xpic(std::uint32_t cycle, std::uint32_t w2) {
  const std::uint32_t word = unchecked::xpic_word(paired_send_xpic_value(w2), 1);
  return ReceiveEvent{cycle, word, *receive_event_kind(word)};
}

ReceiveEvent paired_send_pic(std::uint32_t cycle, std::uint32_t w1, std::uint32_t w2) {
  const std::uint32_t word = unchecked::pic_word(paired_send_pic_value(w1, w2), 1);
  return ReceiveEvent{cycle, word, *receive_event_kind(word)};
}

/// Records `cycle` in `slot`; false when the slot is taken.
bool claim(std::optional<std::uint32_t>& slot, std::uint32_t cycle) {
  if (slot) return false;
  slot = cycle;
  return true;
}

/// Starts from a blank record but keeps the event storage.
void clear_keeping_storage(ReceiveRowTiming& timing) {
  timing.events.clear();
  timing.teardown.reset();
  timing.source.reset();
  timing.format_start.reset();
  timing.format_end.reset();
  timing.pointer.reset();
  timing.pointer_address.reset();
  timing.horizon = 0;
  timing.paired = false;
}

/// Walks the row's words before `end` from its sync at `base`: every receive
/// control becomes an event where it takes effect, and the walk's end the
/// horizon.
std::expected<void, ExchangeError> walk_receive_words(const ExchangeRow& row, std::size_t end, std::uint32_t base,
                                                      ReceiveRowTiming& timing) {
  std::uint32_t cycle = base;
  for (std::size_t i = 1; i < end;) {
    const std::uint32_t w = row[i];
    // One classification answers both how long the word lasts and whether it
    // is a receive control.
    const InstructionClass c = classify_instruction(w);
    const std::uint32_t next =
        TRY(checked_add(cycle, word_duration(c, w), ScheduleReason::ReceiveEventHorizonOverflow));
    if (c == InstructionClass::PairedSend) {
      // Its controls take effect one cycle after the send starts, which the
      // overflow check above covers (a send lasts at least one cycle). A pair
      // at the last word has the return as its second word.
      const std::uint32_t w2 = row[i + 1];
      timing.events.push_back(paired_send_xpic(cycle + 1, w2));
      timing.events.push_back(paired_send_pic(cycle + 1, w, w2));
      i += 2;
    } else {
      if (c == InstructionClass::Xpic || c == InstructionClass::Pic)
        timing.events.push_back(ReceiveEvent{next, w, *receive_event_kind(w)});
      i += 1;
    }
    cycle = next;
  }
  timing.horizon = cycle;
  return {};
}

/// Gives each event its role in the row; each role is taken at most once.
std::expected<void, ExchangeError> claim_receive_events(ReceiveRowTiming& timing) {
  for (const ReceiveEvent& e : timing.events) {
    switch (e.kind) {
      case ReceiveEventKind::Source:
      case ReceiveEventKind::PairedSource:
        if (!claim(timing.source, e.cycle))
          return std::unexpected(ExchangeError::schedule(ScheduleReason::MultipleReceiveSources));
        break;
      case ReceiveEventKind::Teardown:
      case ReceiveEventKind::PairedTeardown:
        if (!claim(timing.teardown, e.cycle))
          return std::unexpected(ExchangeError::schedule(ScheduleReason::MultipleReceiveTeardowns));
        break;
      case ReceiveEventKind::PairedPointer:
      case ReceiveEventKind::Pointer:
        if (!claim(timing.pointer, e.cycle))
          return std::unexpected(ExchangeError::schedule(ScheduleReason::MultipleReceivePointers));
        timing.pointer_address = 4 * pic_field(e.word);
        break;
      case ReceiveEventKind::Format:
        if (is_format_start_value(pic_field(e.word))) {
          if (!claim(timing.format_start, e.cycle))
            return std::unexpected(ExchangeError::schedule(ScheduleReason::MultiplePairedFormatStarts));
        } else if (is_format_end_value(pic_field(e.word))) {
          if (!claim(timing.format_end, e.cycle))
            return std::unexpected(ExchangeError::schedule(ScheduleReason::MultiplePairedFormatEnds));
        } else {
          return std::unexpected(ExchangeError::schedule(ScheduleReason::PairedReceiveFormatValue));
        }
        break;
    }
  }
  return {};
}

/// Decides whether the row is paired (a complete format) or ordinary (a
/// source and a release, and no paired controls).
std::expected<void, ExchangeError> settle_receive_format(ReceiveRowTiming& timing) {
  if (timing.format_start) {
    if (!timing.format_end)
      return std::unexpected(ExchangeError::schedule(ScheduleReason::IncompletePairedReceiveFormat));
    timing.paired = true;
    for (ReceiveEvent& e : timing.events)
      if (e.kind == ReceiveEventKind::Pointer) e.kind = ReceiveEventKind::PairedPointer;
  } else {
    for (const ReceiveEvent& e : timing.events)
      if (e.kind == ReceiveEventKind::PairedSource || e.kind == ReceiveEventKind::PairedTeardown)
        return std::unexpected(ExchangeError::schedule(ScheduleReason::IncompletePairedReceiveFormat));
    if (!timing.source || !timing.teardown)
      return std::unexpected(ExchangeError::schedule(ScheduleReason::IncompleteOrdinaryReceiveMux));
  }
  return {};
}

}  // namespace

std::expected<ReceiveRowTiming, ExchangeError> receive_row_timing(const ExchangeRow& row, std::uint32_t base) {
  ReceiveRowTiming timing;
  TRY(receive_row_timing_into(row, base, timing));
  return timing;
}

std::expected<void, ExchangeError> receive_row_timing_into(const ExchangeRow& row, std::uint32_t base,
                                                           ReceiveRowTiming& timing) {
  if (row[0] != ROW_SYNC_WORD) return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiveRowEntry));
  // A return at word 1 is an empty row; it fails below for lack of a mux.
  std::size_t end = 1;
  while (end < kRowWords && row[end] != RETURN_WORD) ++end;
  if (end == kRowWords) return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiveRowReturn));

  clear_keeping_storage(timing);
  TRY(walk_receive_words(row, end, base, timing));
  TRY(claim_receive_events(timing));
  return settle_receive_format(timing);
}

std::expected<std::vector<ReceiveEvent>, ExchangeError> receive_row_timing_from_base(
    std::span<const ReceiveEvent> events, std::uint32_t base) {
  std::vector<ReceiveEvent> moved(events.begin(), events.end());
  for (ReceiveEvent& e : moved)
    e.cycle = TRY(checked_add(e.cycle, base, ScheduleReason::ReceiveOffsetOverflow));
  return moved;
}

}  // namespace kel_exchange
