// Merging a receiver's window into its tile's schedule: events stay sorted by
// cycle, and the encoding base is lowered to the first changed event.
#include "ReceiveWindowMerge.h"

#include <algorithm>
#include <limits>

#include "TileScheduleLookup.h"
#include "kel_exchange/InstructionWord.h"

namespace kel_exchange {

namespace {

std::optional<std::uint32_t> row_format_value(const ReceiveRowTiming& row) {
  if (!row.paired || !row.format_start) return std::nullopt;
  for (const ReceiveEvent& e : row.events)
    if (e.kind == ReceiveEventKind::Format && e.cycle == *row.format_start) return pic_field(e.word);
  return std::nullopt;
}

/// The first cycle of the previous stream's closing events that a new stream
/// may replace.
std::uint32_t replaced_events_from(const ReceiveState& state) {
  std::uint32_t from = state.source_end;
  if (state.format_end && *state.format_end < from) from = *state.format_end;
  return from;
}

/// Removes the previous stream's closing events that the window's stream
/// replaces: a format end it continues, and a release on the cycle its
/// source takes over.
void remove_replaced_events(TileProgramSchedule& tile, const ReceiveState& state, const ReceiveRowTiming& row,
                            const ScheduledReceiverWindow& window) {
  const std::uint32_t from = replaced_events_from(state);
  const std::uint32_t last = std::max(state.source_end, state.format_end.value_or(0));
  for (std::size_t j = events_before(tile.receive_events(), from);
       j < tile.receive_events().len() && tile.receive_events()[j].cycle <= last;) {
    if (replaced_by_window(tile.receive_events()[j], state, window, row.paired)) {
      tile.remove_receive_event(j);
    } else {
      ++j;
    }
  }
}

}  // namespace

std::uint32_t first_cycle_merge_changes(const std::optional<ReceiveState>& state,
                                        const ScheduledReceiverWindow& window) {
  // A window event goes after every event of its own cycle.
  std::uint32_t first = state ? replaced_events_from(*state) : std::numeric_limits<std::uint32_t>::max();
  for (const ReceiveEvent& e : window.events) first = std::min(first, e.cycle);
  return first;
}

void merge_receive_window(TileProgramSchedule& tile, const ReceiveRowTiming& row, const ScheduledReceiverWindow& window,
                          std::optional<std::uint32_t> next_address, std::uint32_t offset) {
  const std::optional<ReceiveState> state = tile.receive_state();
  if (state) remove_replaced_events(tile, *state, row, window);
  // In cycle order, each event goes after the one inserted before it.
  std::size_t from = 0;
  std::uint32_t last_cycle = 0;
  for (const ReceiveEvent& e : window.events) {
    if (e.cycle < last_cycle) from = 0;  // out of order: start afresh
    last_cycle = e.cycle;
    const std::size_t at = events_up_to(tile.receive_events(), e.cycle, from);
    tile.insert_receive_event(at, e);
    from = at + 1;
  }
  tile.extend_to(window.horizon);
  ReceiveState next_state;
  next_state.format = row_format_value(row);
  if (row.format_end) next_state.format_end = *row.format_end + offset;
  next_state.next_address = next_address;
  next_state.source_end = window.source_end;
  next_state.payload_end = window.payload_end;
  next_state.paired = row.paired;
  tile.set_receive_state(next_state);
}

}  // namespace kel_exchange
