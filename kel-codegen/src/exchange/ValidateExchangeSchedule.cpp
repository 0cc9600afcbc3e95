// Validation of a lowered phase. Checks run in a fixed order and the first
// failure wins; messages are formatted only on failure. Per-tile interval
// lists live in buffers reused across tiles, so the tile loop allocates only
// what the program decoder does.
#include "kel_codegen/exchange/ValidateExchangeSchedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kel_codegen/exchange/ExchangeMemoryElement.h"
#include "kel_exchange/Topology.h"
#include "kel_exchange/diagnostic/PlanProgramDiagnostic.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

namespace {

// Wraps a message as an invariant error. Messages are built only on the failure paths that call
// this.
ExchangeLoweringError invariant(std::string text) { return ExchangeLoweringError::invariant(std::move(text)); }

// Above this many destinations a transfer's receive look-ups binary-search a
// sorted index instead of scanning, so a broadcast stays linearithmic.
constexpr std::size_t kLinearDestinationScan = 16;

// Per-transfer destination look-up and receive counters, flattened.
class DestinationIndex {
 public:
  // `offsets_` holds prefix sums of destination counts. For example, transfers with 3, 0 and 20
  // destinations give offsets 0, 3, 3, 23, and only the third (20 > 16) gets its positions sorted.
  explicit DestinationIndex(std::span<const ExchangeScheduleTransfer> transfers) : transfers_(transfers) {
    offsets_.resize(transfers.size() + 1);
    std::size_t total = 0;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      offsets_[i] = total;
      total += transfers[i].destinations.size();
    }
    offsets_[transfers.size()] = total;
    receive_counts_.assign(total, 0);
    order_.resize(total);
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      const auto& destinations = transfers[i].destinations;
      if (destinations.size() <= kLinearDestinationScan) continue;
      kel_runtime::expect(destinations.size() <= std::numeric_limits<std::uint32_t>::max(),
                          "destination count fits u32");
      const auto first = order_.begin() + static_cast<std::ptrdiff_t>(offsets_[i]);
      const auto last = order_.begin() + static_cast<std::ptrdiff_t>(offsets_[i + 1]);
      // Fills the transfer's slice with local positions 0..size-1 before sorting them by (tile,
      // address, position).
      for (auto it = first; it != last; ++it) *it = static_cast<std::uint32_t>(it - first);
      // Ties end on the position, so the first matching destination comes first.
      std::sort(first, last, [&](std::uint32_t x, std::uint32_t y) {
        const auto& dx = destinations[x];
        const auto& dy = destinations[y];
        if (dx.tile != dy.tile) return dx.tile < dy.tile;
        if (dx.address != dy.address) return dx.address < dy.address;
        return x < y;
      });
    }
  }

  /// Position of the first destination of `transfer` on `tile` at `address`.
  std::optional<std::size_t> find(std::size_t transfer, std::uint16_t tile, std::uint32_t address) const {
    // Small transfers scan linearly and return the lowest matching position. Large ones use
    // `partition_point` on the sorted slice to reach the first position not below (tile, address).
    // Because ties are sorted by position, both paths return the same position.
    const auto& destinations = transfers_[transfer].destinations;
    if (destinations.size() <= kLinearDestinationScan) {
      for (std::size_t k = 0; k < destinations.size(); ++k)
        if (destinations[k].tile == tile && destinations[k].address == address) return k;
      return std::nullopt;
    }
    const auto first = order_.begin() + static_cast<std::ptrdiff_t>(offsets_[transfer]);
    const auto last = order_.begin() + static_cast<std::ptrdiff_t>(offsets_[transfer + 1]);
    const auto it = std::partition_point(first, last, [&](std::uint32_t position) {
      const auto& d = destinations[position];
      return d.tile != tile ? d.tile < tile : d.address < address;
    });
    // `partition_point` only bounds the key from below, so the tile and address are compared again
    // here.
    if (it == last || destinations[*it].tile != tile || destinations[*it].address != address) return std::nullopt;
    return *it;
  }

  // The position is local to the transfer; the offset turns it into the flat slot.
  void count_receive(std::size_t transfer, std::size_t position) { ++receive_counts_[offsets_[transfer] + position]; }

  /// True when every destination of `transfer` was received exactly once.
  bool each_received_once(std::size_t transfer) const {
    // `find` always yields the first matching position. So a transfer that lists the same tile and
    // address twice leaves its later copy at zero and fails here.
    for (std::size_t k = offsets_[transfer]; k < offsets_[transfer + 1]; ++k)
      if (receive_counts_[k] != 1) return false;
    return true;
  }

 private:
  std::span<const ExchangeScheduleTransfer> transfers_;
  std::vector<std::size_t> offsets_;           // first flat slot of each transfer, plus the total
  std::vector<std::uint64_t> receive_counts_;  // per destination
  std::vector<std::uint32_t> order_;           // sorted positions, filled for large transfers only
};

// One activity of the tile being checked, in a list sorted by start.
struct Interval {
  // `collect_activity` ensures start <= end <= memory_end. `end` bounds bus use and `memory_end`
  // bounds memory access.
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t memory_end = 0;
  std::uint32_t activity = 0;  // index into the tile's activities

  // The activity index is distinct within one tile, so two different intervals of a tile never
  // compare equal.
  friend bool operator<(const Interval& x, const Interval& y) {
    if (x.start != y.start) return x.start < y.start;
    if (x.end != y.end) return x.end < y.end;
    return x.activity < y.activity;
  }
};

// Already sorted lists skip the sort.
void sort_intervals(std::vector<Interval>& list) {
  if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
}

// True when some interval of the list starts before its predecessor ends.
bool has_overlap(const std::vector<Interval>& sorted) {
  // Comparing neighbours is enough. If no neighbour overlaps, then end[k-1] <= start[k] <= end[k]
  // for every k, so ends never decrease and no later interval can start before an earlier one
  // ends.
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].start < sorted[i - 1].end) return true;
  return false;
}

// Chooses which stop an interval uses: its bus end or its memory end.
enum class Extent : std::uint8_t { Bus, Memory };

template <Extent E>
std::uint32_t stop(const Interval& x) {
  return E == Extent::Bus ? x.end : x.memory_end;
}

template <Extent E>
bool overlap(const Interval& x, const Interval& y) {
  return x.start < stop<E>(y) && y.start < stop<E>(x);
}

// Sweeps two lists sorted by start and calls `clash(x, y)` for each pair of
// overlapping intervals with x from `a` and y from `b` (with `within_a`, also
// for pairs of two intervals of `a`), stopping when it returns true. An
// interval leaves the open lists once a later start reaches its stop, after
// which it can overlap nothing that is still to come.
template <Extent E, class Clash>
bool any_clash(const std::vector<Interval>& a, const std::vector<Interval>& b, bool within_a,
               std::vector<Interval>& open_a, std::vector<Interval>& open_b, Clash&& clash) {
  open_a.clear();
  open_b.clear();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    // On equal starts the interval from `a` is taken first. The later `b` interval then finds it
    // in `open_a`.
    const bool from_a = j == b.size() || (i < a.size() && a[i].start <= b[j].start);
    const Interval current = from_a ? a[i++] : b[j++];
    // Closed intervals are removed before testing. Since later starts are never smaller, anything
    // that stops at or before `current.start` cannot overlap anything that follows.
    const auto closed = [&](const Interval& x) { return stop<E>(x) <= current.start; };
    std::erase_if(open_a, closed);
    std::erase_if(open_b, closed);
    if (from_a) {
      for (const Interval& y : open_b)
        if (overlap<E>(current, y) && clash(current, y)) return true;
      // With `within_a`, the current `a` interval is also paired with earlier open `a` intervals.
      // `clash` always receives the `a` interval first.
      if (within_a)
        for (const Interval& x : open_a)
          if (overlap<E>(current, x) && clash(current, x)) return true;
      open_a.push_back(current);
    } else {
      for (const Interval& x : open_a)
        if (overlap<E>(x, current) && clash(x, current)) return true;
      open_b.push_back(current);
    }
  }
  return false;
}

// Reusable per-tile buffers.
struct TileLists {
  // Cleared for each tile and refilled, so capacity carries over from tile to tile. `open_a` and
  // `open_b` are scratch space for `any_clash`.
  std::vector<Interval> sends;
  std::vector<Interval> receives;
  std::vector<Interval> partner_busy;
  std::vector<Interval> open_a;
  std::vector<Interval> open_b;
};

// The phase's shape: one entry per tile in every list, no repeat patches, the
// horizon the largest tile horizon.
std::expected<void, ExchangeLoweringError> check_phase_shape(std::uint16_t tile_count,
                                                             const PhysicalExchangePhase& phase) {
  // Lengths are checked in the listed order, and the first mismatch is the one reported.
  const std::uint32_t id = phase.phase;
  const std::pair<std::size_t, const char*> lengths[] = {
      {phase.active.size(), "active"},
      {phase.programs.size(), "programs"},
      {phase.incoming_bases.size(), "incoming bases"},
      {phase.tile_horizons.size(), "tile horizons"},
      {phase.activities.size(), "activities"},
      {phase.repeat_patches.size(), "repeat patches"},
  };
  for (const auto& [length, name] : lengths)
    if (length != tile_count)
      return std::unexpected(
          invariant(fmt::format("phase {} has {} {} entries for {} tiles", id, length, name, tile_count)));

  for (const auto& patches : phase.repeat_patches)
    if (!patches.empty())
      return std::unexpected(invariant(fmt::format("standalone phase {} unexpectedly contains repeat patches", id)));

  // With zero tiles the maximum stays 0, so the phase horizon must be 0.
  std::uint32_t maximum_horizon = 0;
  for (const std::uint32_t h : phase.tile_horizons) maximum_horizon = std::max(maximum_horizon, h);
  if (maximum_horizon != phase.horizon)
    return std::unexpected(invariant(
        fmt::format("phase {} horizon {} differs from maximum tile horizon {}", id, phase.horizon, maximum_horizon)));
  return {};
}

// Checks the phase tile by tile, then the per-transfer activity counts that
// the tiles added up.
class PhaseChecker {
 public:
  // `send_counts_` and `destinations_` are built from `transfers_`. They depend on being declared
  // after it, since members initialise in declaration order.
  PhaseChecker(std::uint16_t tile_count, const ExchangeScheduleProblem& problem, const PhysicalExchangePhase& phase)
      : tiles_(tile_count),
        id_(problem.phase),
        transfers_(problem.transfers),
        phase_(phase),
        send_counts_(transfers_.size(), 0),
        partner_busy_counts_(transfers_.size(), 0),
        destinations_(transfers_) {}

  std::expected<void, ExchangeLoweringError> check() {
    // Lent transmitters must be marked before the tile loop, because `check_tile` reads
    // `lends_transmitter_`.
    TRY(mark_lent_transmitters());
    for (std::size_t t = 0; t < tiles_; ++t) TRY(check_tile(static_cast<std::uint16_t>(t)));
    // The per-transfer counts sum over every tile, so they can only be checked once all tiles have
    // been collected.
    return check_counts();
  }

 private:
  // Membership only; a partner beyond the phase's tiles is never asked about.
  std::expected<void, ExchangeLoweringError> mark_lent_transmitters() {
    lends_transmitter_.assign(tiles_, false);
    for (const ExchangeScheduleTransfer& transfer : transfers_) {
      if (transfer.width != ExchangeItemWidth::Paired64) continue;
      // A failed partner lookup propagates. A partner outside the phase's tiles is left unmarked.
      const std::uint16_t partner = TRY(kel_exchange::r817_paired_logical(transfer.source));
      if (partner < tiles_) lends_transmitter_[partner] = true;
    }
    return {};
  }

  std::expected<void, ExchangeLoweringError> check_tile(std::uint16_t t) {
    // A program that does not decode fails the check through TRY.
    const auto decoded = TRY(kel_exchange::diagnostic::diagnose_plan_program(std::span(phase_.programs[t])));
    const std::uint32_t horizon = phase_.tile_horizons[t];
    if (decoded.end_cycle != horizon)
      return std::unexpected(invariant(
          fmt::format("phase {} tile {} decoded horizon {} differs from {}", id_, t, decoded.end_cycle, horizon)));

    const auto& activities = phase_.activities[t];
    // A tile must be active exactly when it has activities or lends its transmitter, and exactly
    // when its horizon is nonzero. For example, the partner of a Paired64 source with no
    // activities of its own must still be active, with a nonzero horizon.
    const bool expected_active = !activities.empty() || lends_transmitter_[t];
    if (phase_.active[t] != expected_active || phase_.active[t] != (horizon != 0))
      return std::unexpected(invariant(fmt::format("phase {} tile {} has inconsistent active state", id_, t)));

    // An activity's index must fit the 32-bit `activity` field of `Interval`.
    kel_runtime::expect(activities.size() <= std::numeric_limits<std::uint32_t>::max(), "tile activity count fits u32");
    lists_.sends.clear();
    lists_.receives.clear();
    lists_.partner_busy.clear();
    for (std::size_t k = 0; k < activities.size(); ++k) TRY(collect_activity(t, activities[k], k, horizon));
    return check_tile_overlaps(t, activities);
  }

  // Checks one activity against its transfer and files it in `lists_`.
  std::expected<void, ExchangeLoweringError> collect_activity(std::uint16_t tile, const ExchangeActivity& a,
                                                              std::size_t k, std::uint32_t horizon) {
    // The interval must keep start <= end <= memory_end <= the tile horizon.
    if (!(a.start <= a.end && a.end <= a.memory_end && a.memory_end <= horizon))
      return std::unexpected(
          invariant(fmt::format("phase {} tile {} transfer {} has invalid cycle interval", id_, tile, a.transfer)));
    if (a.transfer >= transfers_.size())
      return std::unexpected(
          invariant(fmt::format("phase {} tile {} references missing transfer {}", id_, tile, a.transfer)));
    const ExchangeScheduleTransfer& transfer = transfers_[a.transfer];
    if (a.words != transfer.words)
      return std::unexpected(
          invariant(fmt::format("phase {} tile {} transfer {} has wrong word count", id_, tile, a.transfer)));

    // Sends and partner-busy activities must sit at the first source address. A transfer with no
    // source addresses therefore matches neither kind.
    const bool at_first_source = !transfer.source_addresses.empty() && a.address == transfer.source_addresses.front();
    const Interval interval{a.start, a.end, a.memory_end, static_cast<std::uint32_t>(k)};
    switch (a.kind) {
      case ExchangeActivityKind::Send:
        if (transfer.source != tile || !at_first_source)
          return std::unexpected(
              invariant(fmt::format("phase {} transfer {} has a mismatched send activity", id_, a.transfer)));
        ++send_counts_[a.transfer];
        lists_.sends.push_back(interval);
        break;
      case ExchangeActivityKind::Receive: {
        // A receive must match one of the transfer's destinations on this tile at this address.
        const auto position = destinations_.find(a.transfer, tile, a.address);
        if (!position)
          return std::unexpected(invariant(fmt::format(
              "phase {} transfer {} has an unexpected receive activity on tile {}", id_, a.transfer, tile)));
        destinations_.count_receive(a.transfer, *position);
        lists_.receives.push_back(interval);
        break;
      }
      case ExchangeActivityKind::PartnerBusy: {
        // The partner lookup runs only for Paired64 transfers. The activity must sit on the
        // source's partner tile.
        bool matches = transfer.width == ExchangeItemWidth::Paired64;
        if (matches) matches = TRY(kel_exchange::r817_paired_logical(transfer.source)) == tile && at_first_source;
        if (!matches)
          return std::unexpected(
              invariant(fmt::format("phase {} transfer {} has a mismatched partner-busy activity", id_, a.transfer)));
        ++partner_busy_counts_[a.transfer];
        lists_.partner_busy.push_back(interval);
        break;
      }
    }
    return {};
  }

  std::expected<void, ExchangeLoweringError> check_tile_overlaps(std::uint16_t t,
                                                                 std::span<const ExchangeActivity> activities) {
    // Sends must not overlap one another on the bus, and neither may receives.
    sort_intervals(lists_.sends);
    if (has_overlap(lists_.sends))
      return std::unexpected(invariant(fmt::format("phase {} tile {} has overlapping Send bus intervals", id_, t)));
    sort_intervals(lists_.receives);
    if (has_overlap(lists_.receives))
      return std::unexpected(invariant(fmt::format("phase {} tile {} has overlapping Receive bus intervals", id_, t)));

    // Every Repeat iteration's source span counts, not only the first.
    const bool sram_clash = any_clash<Extent::Memory>(
        lists_.sends, lists_.receives, false, lists_.open_a, lists_.open_b, [&](const Interval& s, const Interval& r) {
          const ExchangeActivity& send = activities[s.activity];
          const ExchangeActivity& receive = activities[r.activity];
          return std::ranges::any_of(transfers_[send.transfer].source_addresses, [&](std::uint32_t x) {
            return spans_share_effective_memory_element(x, send.words, receive.address, receive.words);
          });
        });
    if (sram_clash)
      return std::unexpected(
          invariant(fmt::format("phase {} tile {} overlaps send/receive access to one SRAM element", id_, t)));

    sort_intervals(lists_.partner_busy);
    // Partner-busy intervals against this tile's already sorted sends, on bus extents. `within_a`
    // also flags two overlapping partner-busy intervals. Pairs from the same transfer are exempt.
    const bool borrowed_clash =
        any_clash<Extent::Bus>(lists_.partner_busy, lists_.sends, true, lists_.open_a, lists_.open_b,
                               [&](const Interval& p, const Interval& q) {
                                 return activities[p.activity].transfer != activities[q.activity].transfer;
                               });
    if (borrowed_clash)
      return std::unexpected(
          invariant(fmt::format("phase {} tile {} overlaps borrowed and local transmit intervals", id_, t)));
    return {};
  }

  // Checked in this order: exactly one send per transfer, one partner-busy for Paired64 transfers
  // and none for others, then one receive for each destination.
  std::expected<void, ExchangeLoweringError> check_counts() const {
    for (std::size_t i = 0; i < transfers_.size(); ++i)
      if (send_counts_[i] != 1)
        return std::unexpected(
            invariant(fmt::format("phase {} transfer {} has {} send activities", id_, i, send_counts_[i])));

    for (std::size_t i = 0; i < transfers_.size(); ++i) {
      const std::uint64_t expected = transfers_[i].width == ExchangeItemWidth::Paired64 ? 1 : 0;
      if (partner_busy_counts_[i] != expected)
        return std::unexpected(invariant(fmt::format("phase {} transfer {} has {} partner-busy activities, expected {}",
                                                     id_, i, partner_busy_counts_[i], expected)));
    }

    for (std::size_t i = 0; i < transfers_.size(); ++i)
      if (!destinations_.each_received_once(i))
        return std::unexpected(
            invariant(fmt::format("phase {} transfer {} does not have exactly one activity per destination", id_, i)));
    return {};
  }

  std::size_t tiles_;
  std::uint32_t id_;
  const std::vector<ExchangeScheduleTransfer>& transfers_;
  const PhysicalExchangePhase& phase_;
  // Per tile: set when some Paired64 source in the phase has this tile as its partner.
  std::vector<bool> lends_transmitter_;
  std::vector<std::uint64_t> send_counts_;
  std::vector<std::uint64_t> partner_busy_counts_;
  DestinationIndex destinations_;
  TileLists lists_;
};

}  // namespace

std::expected<void, ExchangeLoweringError> validate_exchange_schedule(std::uint16_t tile_count,
                                                                      const ExchangeScheduleProblem& problem,
                                                                      const PhysicalExchangePhase& phase) {
  // The phase ids are compared first. Then the shape check fixes every per-tile list at
  // `tile_count` entries, which keeps the checker's indexing by tile in range.
  if (phase.phase != problem.phase)
    return std::unexpected(
        invariant(fmt::format("phase id {} differs from snapshot phase {}", phase.phase, problem.phase)));
  TRY(check_phase_shape(tile_count, phase));
  return PhaseChecker(tile_count, problem, phase).check();
}

}  // namespace kel_codegen::exchange
