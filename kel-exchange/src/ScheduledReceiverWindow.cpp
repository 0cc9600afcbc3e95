// Placing a receiver row's timing at an offset. The release moves to the end
// of the source interval, so the multiplexer is held exactly as long as the
// payload; controls that only restate what the previous stream left in place
// are dropped, so that back-to-back streams need no extra controls.
#include "kel_exchange/ScheduledReceiverWindow.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "CycleArithmetic.h"
#include "kel_runtime/Try.h"

namespace kel_exchange {

namespace {

/// Whether the previous stream left this very format open up to the row's
/// format start (absolute), so that the row need not start it again.
bool continues_open_format(const ReceiveRowTiming& row, std::uint32_t offset, std::optional<std::uint32_t> format_start,
                           const std::optional<ReceiveState>& previous) {
  if (!format_start || !previous || !previous->format || !previous->format_end ||
      *previous->format_end != *format_start)
    return false;
  return std::any_of(row.events.begin(), row.events.end(), [&](const ReceiveEvent& e) {
    return e.kind == ReceiveEventKind::Format && e.cycle + offset == *format_start &&
           pic_field(e.word) == *previous->format;
  });
}

/// The kept events, moved to the offset (`format_start` is absolute), with
/// the release at the end of the source interval (`window.source_end`); a
/// stable insertion sort by cycle, since rows hold only a handful of events.
void place_kept_events(const ReceiveRowTiming& row, std::uint32_t offset, std::optional<std::uint32_t> format_start,
                       bool continues_format, bool pointer_reusable, ScheduledReceiverWindow& window) {
  std::vector<ReceiveEvent>& events = window.events;
  // Sized for every event first, so that keeping one is a store.
  events.resize(row.events.size());
  std::size_t kept = 0;
  for (const ReceiveEvent& e : row.events) {
    ReceiveEvent moved{e.cycle + offset, e.word, e.kind};
    if ((continues_format && moved.kind == ReceiveEventKind::Format && moved.cycle == *format_start) ||
        (pointer_reusable && moved.kind == ReceiveEventKind::Pointer))
      continue;
    if (moved.kind == ReceiveEventKind::Teardown) moved.cycle = window.source_end;
    std::size_t i = kept++;
    for (; i > 0 && events[i - 1].cycle > moved.cycle; --i) events[i] = events[i - 1];
    events[i] = moved;
  }
  events.resize(kept);
}

/// At most two controls share a cycle, and only a pair that may.
std::expected<void, ExchangeError> check_simultaneous_controls(const std::vector<ReceiveEvent>& events) {
  for (std::size_t i = 0; i < events.size();) {
    std::size_t j = i + 1;
    while (j < events.size() && events[j].cycle == events[i].cycle) ++j;
    const bool compatible = j - i == 1 || (j - i == 2 && may_share_receive_cycle(events[i].kind, events[i + 1].kind));
    if (!compatible)
      return std::unexpected(ExchangeError::schedule(ScheduleReason::IncompatibleSimultaneousReceiveControls));
    i = j;
  }
  return {};
}

}  // namespace

std::expected<ScheduledReceiverWindow, ExchangeError> scheduled_receive_window(
    const ReceiveRowTiming& row, std::uint32_t offset, std::uint32_t item_count,
    const std::optional<ReceiveState>& previous) {
  ScheduledReceiverWindow window;
  TRY(scheduled_receive_window_into(row, offset, item_count, previous, window));
  return window;
}

std::expected<void, ExchangeError> scheduled_receive_window_into(const ReceiveRowTiming& row, std::uint32_t offset,
                                                                 std::uint32_t item_count,
                                                                 const std::optional<ReceiveState>& previous,
                                                                 ScheduledReceiverWindow& window) {
  // Every event and every cycle of the row must stay representable at the
  // offset; all overflows share one reason, so one test of the latest cycle
  // answers for all of them, before any other check.
  std::uint32_t latest = row.horizon;
  for (const ReceiveEvent& e : row.events) latest = std::max(latest, e.cycle);
  for (const std::optional<std::uint32_t>* cycle :
       {&row.teardown, &row.source, &row.format_start, &row.format_end, &row.pointer})
    if (*cycle) latest = std::max(latest, **cycle);
  if (!kel_runtime::sum_fits(latest, offset))
    return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiveOffsetOverflow));
  const auto at_offset = [offset](std::optional<std::uint32_t> cycle) {
    return cycle ? std::optional<std::uint32_t>(*cycle + offset) : std::nullopt;
  };
  const std::optional<std::uint32_t> source = at_offset(row.source);
  const std::optional<std::uint32_t> format_start = at_offset(row.format_start);
  const std::optional<std::uint32_t> pointer = at_offset(row.pointer);
  const std::uint32_t row_end = row.horizon + offset;

  // A paired row without its own source follows the source its partner
  // selected, from the format start on.
  std::uint32_t source_cycle = 0;
  if (source) {
    source_cycle = *source;
  } else if (format_start) {
    source_cycle = *format_start;
  } else {
    return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiveSourceTiming));
  }
  const std::uint32_t source_end =
      TRY(checked_add(source_cycle, item_count, ScheduleReason::ReceiveSourceTimingOverflow));

  const bool continues_format = continues_open_format(row, offset, format_start, previous);

  // Ordinary streams that land where the previous one left the pointer need
  // not set it again.
  const bool pointer_reusable =
      previous && !row.paired && !previous->paired && row.pointer_address == previous->next_address;

  if (!pointer) return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceivePointerEvent));
  const std::uint32_t payload_end =
      TRY(checked_add(*pointer, item_count, ScheduleReason::ReceivePayloadTimingOverflow));

  window.source_cycle = source_cycle;
  window.source_end = source_end;
  window.pointer_cycle = *pointer;
  window.payload_end = payload_end;
  window.pointer_address = row.pointer_address;
  window.horizon = std::max({source_end, payload_end, row_end});
  window.continues_format = continues_format;

  place_kept_events(row, offset, format_start, continues_format, pointer_reusable, window);
  return check_simultaneous_controls(window.events);
}

bool move_receive_window(const ReceiveRowTiming& row, std::uint32_t from, std::uint32_t to,
                         const std::optional<ReceiveState>& previous, ScheduledReceiverWindow& window) {
  // The checks of a computation at `to` all pass once the window's horizon
  // stays representable: it bounds every cycle of the window, and the row's
  // horizon at `to`, which bounds every cycle of the row.
  if (to < from || window.horizon > kMaxCycle - (to - from)) return false;
  const std::uint32_t delta = to - from;
  // Whether an event is kept depends on the offset only through the format
  // continuation; the order of the kept events not at all.
  const std::optional<std::uint32_t> format_start =
      row.format_start ? std::optional<std::uint32_t>(*row.format_start + to) : std::nullopt;
  if (continues_open_format(row, to, format_start, previous) != window.continues_format) return false;
  for (ReceiveEvent& e : window.events) e.cycle += delta;
  window.source_cycle += delta;
  window.source_end += delta;
  window.pointer_cycle += delta;
  window.payload_end += delta;
  window.horizon += delta;
  return true;
}

}  // namespace kel_exchange
