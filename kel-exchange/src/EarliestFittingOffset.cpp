// The offset search: passes over the source, the partners and the receivers,
// each moving the offset up to the next place its constraint allows, until a
// whole pass leaves it where it was. The offset only grows.
#include "EarliestFittingOffset.h"

#include <algorithm>

#include "CycleArithmetic.h"
#include "ReceiveWindowMerge.h"
#include "TileScheduleLookup.h"
#include "kel_exchange/ScheduledReceiverWindow.h"
#include "kel_runtime/Try.h"

namespace kel_exchange {

namespace {

constexpr std::uint64_t kNotAccepted = ~std::uint64_t{0};

/// Whether an event the receiver already has may share the cycle of an
/// event of the window: one that the window's stream replaces goes when it is
/// merged.
bool compatible(const ReceiveEvent& existing, const ReceiveEvent& incoming, const std::optional<ReceiveState>& state,
                const ScheduledReceiverWindow& window, bool row_paired) {
  if (state && replaced_by_window(existing, *state, window, row_paired)) return true;
  return may_share_receive_cycle(incoming.kind, existing.kind);
}

/// Whether the window's events collide with the receiver tile's events or
/// sender rows.
bool window_conflicts(const TileProgramSchedule& tile, const ScheduledReceiverWindow& window, bool row_paired) {
  // The window's events come in cycle order, so each lookup starts where the
  // previous one ended.
  std::size_t event_from = 0;
  std::size_t row_from = 0;
  std::uint32_t last_cycle = 0;
  for (const ReceiveEvent& incoming : window.events) {
    if (incoming.cycle < last_cycle) event_from = row_from = 0;  // out of order: start afresh
    last_cycle = incoming.cycle;
    event_from = events_before(tile.receive_events(), incoming.cycle, event_from);
    for (std::size_t i = event_from;
         i < tile.receive_events().len() && tile.receive_events()[i].cycle == incoming.cycle; ++i)
      if (!compatible(tile.receive_events()[i], incoming, tile.receive_state(), window, row_paired)) return true;
    // No send may start on the control's cycle or the cycle before it.
    const std::uint32_t earliest = incoming.cycle == 0 ? 0 : incoming.cycle - 1;
    row_from = rows_starting_before(tile.sender_rows(), earliest, row_from);
    if (row_from < tile.sender_rows().len() && tile.sender_rows()[row_from].start <= incoming.cycle) return true;
  }
  return false;
}

/// The source's constraint: the new row overlaps none of its rows and does
/// not start on (or just before) one of its receive controls.
std::expected<std::uint32_t, ExchangeError> source_fit(const TileProgramSchedule& sender,
                                                       const PreparedTransfer& prepared, std::uint32_t offset) {
  offset = std::max(offset, floored_difference(sender.ready_cycle(), prepared.send_start));
  // Each row lookup starts where the previous one ended: walking a packed
  // stretch of rows costs a step per row, not a bisection.
  std::size_t first_candidate = 0;
  for (;;) {
    const std::uint32_t start = TRY(checked_add(offset, prepared.send_start, ScheduleReason::SendOffsetOverflow));
    const std::uint32_t end = TRY(checked_add(offset, prepared.send_end, ScheduleReason::SendOffsetOverflow));
    const std::size_t i = first_row_ending_after(sender.sender_rows(), start, first_candidate);
    if (i < sender.sender_rows().len() && sender.sender_rows()[i].start < end) {
      const std::uint32_t row_end = sender.sender_rows()[i].end;
      if (row_end < prepared.send_start)
        return std::unexpected(ExchangeError::schedule(ScheduleReason::SendOffsetOrder));
      offset = row_end - prepared.send_start;
      // Rows do not overlap, so every later row ends after this one.
      first_candidate = i + 1;
      continue;
    }
    if (receive_control_at_send_start(sender.receive_events(), start)) {
      offset = TRY(next_offset(offset, ScheduleReason::SendOffsetOverflow));
      first_candidate = i;
      continue;
    }
    return offset;
  }
}

/// The lower bound a receiver's last stream puts on the offset.
std::expected<std::uint32_t, ExchangeError> after_last_stream(const ReceiveState& state, const ReceiveRowTiming& row,
                                                              std::uint32_t offset) {
  if (!row.source && !row.paired) return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiveSourceTiming));
  // The row's first source-side event: its source control, or a paired row's format.
  const std::optional<std::uint32_t> source_start = row.source ? row.source : row.format_start;
  if (!source_start) return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiveSourceTiming));
  offset = std::max(offset, floored_difference(state.source_end, *source_start));
  if (!state.paired && row.paired && row.format_start)
    offset = std::max(offset, floored_difference(state.payload_end, *row.format_start));
  if (!row.pointer) return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceivePointerEvent));
  return std::max(offset, floored_difference(state.payload_end, *row.pointer));
}

/// `window`, the receiver's window at `held` (or none at `kNotAccepted`), made
/// its window at `offset`: moved on when only its cycles change, else computed.
std::expected<void, ExchangeError> window_at(const ReceiveRowTiming& row, std::uint64_t held, std::uint32_t offset,
                                             std::uint32_t item_count, const std::optional<ReceiveState>& previous,
                                             ScheduledReceiverWindow& window) {
  if (held != kNotAccepted && move_receive_window(row, static_cast<std::uint32_t>(held), offset, previous, window))
    return {};
  return scheduled_receive_window_into(row, offset, item_count, previous, window);
}

/// One pass over every constraint, from `offset`.
std::expected<std::uint32_t, ExchangeError> search_pass(std::span<const TileProgramSchedule> tiles,
                                                        const TransferRequest& request, std::uint32_t offset,
                                                        PlacementScratch& scratch) {
  offset = TRY(source_fit(tiles[request.source], request.prepared, offset));

  for (const std::uint16_t partner : request.partners) {
    if (partner >= tiles.size()) return std::unexpected(ExchangeError::tile(partner));
    const TileProgramSchedule& tile = tiles[partner];
    offset = std::max(offset, tile.ready_cycle());
    if (tile.sender_rows().len() > 0) offset = std::max(offset, tile.sender_rows().back().end);
  }

  for (std::size_t i = 0; i < request.receivers.size(); ++i) {
    // The tiles do not change during a search, so a receiver that an earlier
    // pass accepted at this very offset accepts it again.
    if (scratch.receiver_accepted_at[i] == offset) continue;
    const std::uint16_t receiver = request.receivers[i];
    if (receiver >= tiles.size()) return std::unexpected(ExchangeError::tile(receiver));
    const TileProgramSchedule& tile = tiles[receiver];
    const ReceiveRowTiming& row = request.prepared.receive_rows[i];
    if (tile.receive_state()) offset = TRY(after_last_stream(*tile.receive_state(), row, offset));
    // A later pass, and a step past a conflict, mostly find the window they
    // hold only moved on.
    ScheduledReceiverWindow& window = scratch.windows[i];
    TRY(window_at(row, scratch.receiver_accepted_at[i], offset, request.item_count, tile.receive_state(), window));
    while (window_conflicts(tile, window, row.paired)) {
      const std::uint32_t next = TRY(next_offset(offset, ScheduleReason::ReceiveOffsetOverflow));
      TRY(window_at(row, offset, next, request.item_count, tile.receive_state(), window));
      offset = next;
    }
    scratch.receiver_accepted_at[i] = offset;
  }
  return offset;
}

}  // namespace

std::expected<std::uint32_t, ExchangeError> earliest_fitting_offset(std::span<const TileProgramSchedule> tiles,
                                                                    const TransferRequest& request,
                                                                    std::uint32_t not_before, PlacementScratch& scratch,
                                                                    std::optional<std::uint32_t> held_at) {
  if (request.receivers.size() != request.prepared.receive_rows.size())
    return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiverRowCount));
  if (request.source >= tiles.size()) return std::unexpected(ExchangeError::tile(request.source));
  // Each pass may move the offset for a later constraint; stop when a whole
  // pass leaves it where it was.
  scratch.receiver_accepted_at.assign(request.receivers.size(), held_at ? std::uint64_t{*held_at} : kNotAccepted);
  // Windows beyond the receivers keep their event storage for later searches.
  if (scratch.windows.size() < request.receivers.size()) scratch.windows.resize(request.receivers.size());
  std::uint32_t offset = not_before;
  for (;;) {
    const std::uint32_t pass_start = offset;
    offset = TRY(search_pass(tiles, request, offset, scratch));
    if (offset == pass_start) return offset;
  }
}

}  // namespace kel_exchange
