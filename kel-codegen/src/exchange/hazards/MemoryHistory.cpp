// Recording and conflict queries over per-element interval lists.
#include "exchange/hazards/MemoryHistory.h"

#include <algorithm>

namespace kel_codegen::exchange::hazards {

namespace {

/// A number that sorts like the element.
std::uint64_t element_key(ExchangeMemoryElement element) {
  // Upper goes in the high 32 bits and index in the low ones, so keys compare by upper first:
  // upper 1, index 5 gives 0x100000005.
  return (std::uint64_t{element.upper} << 32) | element.index;
}

}  // namespace

// keys_ holds one sorted key per entry of intervals_, so an element's intervals form one run,
// returned as [first, last); the run is empty, at the place its intervals would go, when the
// element has none.
std::pair<std::size_t, std::size_t> MemoryHistory::range(ExchangeMemoryElement element) const {
  const auto [first, last] = std::equal_range(keys_.begin(), keys_.end(), element_key(element));
  return {static_cast<std::size_t>(first - keys_.begin()), static_cast<std::size_t>(last - keys_.begin())};
}

std::span<const Interval> MemoryHistory::intervals(ExchangeMemoryElement element) const {
  const auto [first, last] = range(element);
  // Points into intervals_, so a later record, which inserts there, shifts what the span covers.
  return std::span<const Interval>(intervals_.data() + first, last - first);
}

void MemoryHistory::reserve(std::size_t intervals) {
  keys_.reserve(intervals);
  intervals_.reserve(intervals);
}

void MemoryHistory::record(std::span<const ExchangeMemoryElement> elements, std::uint32_t start, std::uint32_t end) {
  for (const ExchangeMemoryElement element : elements) {
    const auto [first, last] = range(element);
    // After every interval starting at or before `start`: equal starts keep
    // their insertion order.
    const auto at = std::upper_bound(intervals_.begin() + static_cast<std::ptrdiff_t>(first),
                                     intervals_.begin() + static_cast<std::ptrdiff_t>(last), start,
                                     [](std::uint32_t s, const Interval& interval) { return s < interval.start; });
    // Taken before the insert, which moves entries and may invalidate at.
    const std::size_t k = static_cast<std::size_t>(at - intervals_.begin());
    intervals_.insert(at, Interval{start, end, end});
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(k), element_key(element));
    // max_end is the running maximum of end along the run in start order, so only entries from k
    // on change. Example: run (0,10),(5,7) has max_end 10,10; recording start 3, end 20 lands at k
    // = first + 1 and gives 10,20,20.
    std::uint32_t running = k == first ? 0 : intervals_[k - 1].max_end;
    for (std::size_t i = k; i <= last; ++i) {
      running = std::max(running, intervals_[i].end);
      intervals_[i].max_end = running;
    }
  }
}

std::optional<std::uint32_t> MemoryHistory::conflict_end(std::span<const ExchangeMemoryElement> elements,
                                                         std::uint32_t start, std::uint32_t end) const {
  std::optional<std::uint32_t> latest;
  if (intervals_.empty()) return latest;
  for (const ExchangeMemoryElement element : elements) {
    const auto [first, last] = range(element);
    // The last interval starting before `end`: its running end covers every
    // earlier interval too.
    const auto begin = intervals_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto after = std::lower_bound(begin, intervals_.begin() + static_cast<std::ptrdiff_t>(last), end,
                                        [](const Interval& interval, std::uint32_t e) { return interval.start < e; });
    if (after == begin) continue;
    const std::uint32_t max_end = std::prev(after)->max_end;
    // max_end > start means some interval starting before end ends after start. Example:
    // (2,6),(4,9) against [8,12) gives 9; against [9,12) nothing.
    if (max_end > start && (!latest || max_end > *latest)) latest = max_end;
  }
  return latest;
}

}  // namespace kel_codegen::exchange::hazards
