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

/// The partition point of a sorted sequence under `before` in [lo, hi], by
/// bisection: everything before `lo` is before, and `hi` is not (or is the end).
template <class Sequence, class Before>
std::size_t bisect_partition_point(const Sequence& sequence, Before before, std::size_t lo, std::size_t hi) {
  const auto first = sequence.begin();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (before(*(first + static_cast<std::ptrdiff_t>(mid)))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

/// The partition point of a sorted sequence under `before` in [lo, hi],
/// where everything before `lo` is before and `hi` is not (or is the end).
/// Answers land close to `lo` in a run of ascending queries, so it gallops
/// from there, then bisects what the gallop left. `Sequence` is anything
/// with `len()` and a random-access `begin()`: a `Chunked`, or a view that
/// splices two.
template <class Sequence, class Before>
std::size_t gallop_partition_point(const Sequence& sequence, Before before, std::size_t lo, std::size_t hi) {
  const auto first = sequence.begin();
  for (std::size_t step = 1; lo + step - 1 < hi; step *= 2) {
    const std::size_t probe = lo + step - 1;
    if (!before(*(first + static_cast<std::ptrdiff_t>(probe)))) {
      hi = probe;
      break;
    }
    lo = probe + 1;
  }
  return bisect_partition_point(sequence, before, lo, hi);
}

/// The partition point of a sorted sequence under `before`, known to be at
/// least `from`. New rows and events mostly go after everything placed so
/// far, so the last element is tried first; a nonzero `from` (the previous
/// answer of a run of ascending queries) is galloped from, and the rest is a
/// bisection.
template <class Sequence, class Before>
std::size_t partition_point_from_tail(const Sequence& sequence, Before before, std::size_t from = 0) {
  const std::size_t n = sequence.len();
  if (from >= n || before(sequence[n - 1])) return n;
  if (from > 0) return gallop_partition_point(sequence, before, from, n - 1);
  return bisect_partition_point(sequence, before, 0, n - 1);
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
