// Merging a receiver's window into its tile's schedule, and the checks that
// must pass before it: the merged stream starts no earlier than the tile's
// last stream ends, and its receive address does not run past the last one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/ReceiveRowTiming.h"
#include "kel_exchange/ScheduledReceiverWindow.h"
#include "kel_exchange/TileProgramSchedule.h"

namespace kel_exchange {

/// The receive address that follows the stream, absent without a pointer.
[[nodiscard]] inline std::expected<std::optional<std::uint32_t>, ExchangeError> next_receive_address(
    const ScheduledReceiverWindow& window, const ReceiveRowTiming& row, std::uint32_t item_count) {
  if (!window.pointer_address) return std::optional<std::uint32_t>();
  const std::uint64_t bytes = std::uint64_t{item_count} * (row.paired ? 8u : 4u);
  const std::uint64_t next = std::uint64_t{*window.pointer_address} + bytes;
  constexpr std::uint64_t kMaxAddress = 0xFFFFFFFFu;
  if (bytes > kMaxAddress || next > kMaxAddress)
    return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiveAddressOverflow));
  return static_cast<std::uint32_t>(next);
}

/// Whether the window's stream would start before the tile's last stream ends.
inline bool overlaps_last_stream(const TileProgramSchedule& tile, const ScheduledReceiverWindow& window) {
  const std::optional<ReceiveState>& state = tile.receive_state();
  return state && (window.source_cycle < state->source_end || window.pointer_cycle < state->payload_end);
}

/// Whether the tile's event `x` is one of the closing events of the stream
/// that left `state` which the window's stream replaces, so that the merge
/// removes it and a window event may share its cycle: a format end the
/// stream continues, and a release on the cycle its source takes over.
/// Inline: the offset search asks it for every event sharing a cycle.
inline bool replaced_by_window(const ReceiveEvent& x, const ReceiveState& state, const ScheduledReceiverWindow& window,
                               bool row_paired) {
  if (window.continues_format && x.kind == ReceiveEventKind::Format && state.format_end && x.cycle == *state.format_end)
    return true;
  if (x.cycle != state.source_end || window.source_cycle != state.source_end) return false;
  if (state.paired && row_paired) return window.continues_format && x.kind == ReceiveEventKind::PairedTeardown;
  return !state.paired && !row_paired && x.kind == ReceiveEventKind::Teardown;
}

/// The first cycle at which merging the window into a tile whose last stream
/// left `state` may remove an event or insert one before another: every event
/// of an earlier cycle stays where it is.
std::uint32_t first_cycle_merge_changes(const std::optional<ReceiveState>& state,
                                        const ScheduledReceiverWindow& window);

/// Merges a checked receive window into the tile: the previous stream's
/// closing events that a continuing stream replaces go, the window's events
/// come in after every event of the same cycle, and the receive state moves on.
void merge_receive_window(TileProgramSchedule& tile, const ReceiveRowTiming& row, const ScheduledReceiverWindow& window,
                          std::optional<std::uint32_t> next_address, std::uint32_t offset);

}  // namespace kel_exchange
