// Lookups in one tile's schedule, whose sender rows are sorted by start and
// disjoint (so their ends are sorted too) and whose receive events are sorted
// by cycle. Each lookup may start from a known lower bound `from`, so that a
// run of ascending queries walks the schedule once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "CycleArithmetic.h"
#include "kel_exchange/Chunked.h"
#include "kel_exchange/ReceiveEvent.h"
#include "kel_exchange/ScheduledSenderRow.h"

namespace kel_exchange {
// Internal linkage: each source file inlines its own copies as its own use
// warrants, as it would functions of its own.
namespace {

/// The partition point of a sorted sequence under `before`, known to be at
/// least `from`. New rows and events mostly go after everything placed so
/// far, so the last element is tried first; a nonzero `from` (the previous
/// answer of a run of ascending queries) is galloped from, since such answers
/// land close together, and the rest is a bisection.
template <class T, class Before>
std::size_t partition_point_from_tail(const Chunked<T>& sequence, Before before, std::size_t from = 0) {
  const std::size_t n = sequence.len();
  if (from >= n || before(sequence.back())) return n;
  // Everything before `lo` is before; `hi` is not.
  std::size_t lo = from;
  std::size_t hi = n - 1;
  if (from > 0) {
    for (std::size_t step = 1; lo + step - 1 < hi; step *= 2) {
      const std::size_t probe = lo + step - 1;
      if (!before(sequence[probe])) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  }
  const auto first = sequence.begin() + static_cast<std::ptrdiff_t>(lo);
  const auto it = std::partition_point(first, sequence.begin() + static_cast<std::ptrdiff_t>(hi), before);
  return static_cast<std::size_t>(it - sequence.begin());
}

/// Index of the first sender row whose end exceeds `cycle`; at least `from`.
inline std::size_t first_row_ending_after(const Chunked<ScheduledSenderRow>& rows, std::uint32_t cycle,
                                          std::size_t from = 0) {
  return partition_point_from_tail(
      rows, [cycle](const ScheduledSenderRow& row) { return row.end <= cycle; }, from);
}

/// Number of sender rows starting before `cycle`; at least `from`.
inline std::size_t rows_starting_before(const Chunked<ScheduledSenderRow>& rows, std::uint32_t cycle,
                                        std::size_t from = 0) {
  return partition_point_from_tail(
      rows, [cycle](const ScheduledSenderRow& row) { return row.start < cycle; }, from);
}

/// Number of receive events before `cycle`; at least `from`.
inline std::size_t events_before(const Chunked<ReceiveEvent>& events, std::uint32_t cycle, std::size_t from = 0) {
  return partition_point_from_tail(
      events, [cycle](const ReceiveEvent& e) { return e.cycle < cycle; }, from);
}

/// Number of receive events at or before `cycle`; at least `from`.
inline std::size_t events_up_to(const Chunked<ReceiveEvent>& events, std::uint32_t cycle, std::size_t from) {
  return partition_point_from_tail(
      events, [cycle](const ReceiveEvent& e) { return e.cycle <= cycle; }, from);
}

/// True when a send starting at `start` would coincide with, or come one
/// cycle before, a receive control of the same tile.
inline bool receive_control_at_send_start(const Chunked<ReceiveEvent>& events, std::uint32_t start) {
  const std::size_t i = events_before(events, start);
  if (i == events.len()) return false;
  const std::uint32_t cycle = events[i].cycle;
  return cycle == start || cycle == (start == kMaxCycle ? start : start + 1);
}

}  // namespace
}  // namespace kel_exchange
