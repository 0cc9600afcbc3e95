// The activities grouped by transfer, the last-ending transfer, then the
// walk back along recorded predecessors.
#include "CriticalChain.h"

#include <algorithm>
#include <span>

namespace kel_tests {

namespace ex = kel_codegen::exchange;

// Receive activities map to the receive port; every other kind, including PartnerBusy, maps to the
// send port.
TilePort port_of(ex::ExchangeActivityKind kind) {
  return kind == ex::ExchangeActivityKind::Receive ? TilePort::Receive : TilePort::Send;
}

namespace {

// One activity copied out of the per-tile lists, together with the index of the tile it ran on and
// the port it occupied.
struct PortActivity {
  std::uint16_t tile;
  TilePort port;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t memory_end;
};

// Every transfer's activities, contiguous: transfer t's are at
// [first[t], first[t + 1]).
struct ActivitiesByTransfer {
  // Offsets into activities, one more than the number of placements, so that transfer t's range is
  // always first[t] to first[t + 1], even for the last transfer.
  std::vector<std::size_t> first;
  std::vector<PortActivity> activities;

  // A counting sort in three passes. The first pass counts each transfer's activities into first[t
  // + 1], a prefix sum turns the counts into offsets, and the second pass copies every activity
  // into its slot. For example, counts 2, 0 and 1 give first = 0, 2, 2, 3. Activities whose
  // transfer index is not below placements.size() are left out of both passes. Within one
  // transfer, activities are ordered by tile, then by their order in the tile's list.
  explicit ActivitiesByTransfer(const ex::ExchangeRun& run) : first(run.placements.size() + 1, 0) {
    const auto& tiles = run.physical.activities;
    for (const auto& list : tiles)
      for (const ex::ExchangeActivity& a : list)
        if (a.transfer < run.placements.size()) ++first[a.transfer + 1];
    for (std::size_t t = 1; t < first.size(); ++t) first[t] += first[t - 1];
    activities.resize(first.back());
    // Write cursor per transfer. Each one starts at its transfer's first offset and advances as
    // slots are filled.
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t tile = 0; tile < tiles.size(); ++tile)
      for (const ex::ExchangeActivity& a : tiles[tile])
        if (a.transfer < run.placements.size())
          activities[next[a.transfer]++] = {static_cast<std::uint16_t>(tile), port_of(a.kind), a.start, a.end,
                                            a.memory_end};
  }

  // An empty span for a transfer with no activities; t must be below placements.size().
  std::span<const PortActivity> of(std::size_t t) const {
    return std::span(activities).subspan(first[t], first[t + 1] - first[t]);
  }
};

// 0 for an empty span, so a placed transfer without activities compares as ending at cycle 0.
std::uint32_t memory_end_of(std::span<const PortActivity> activities) {
  std::uint32_t end = 0;
  for (const PortActivity& a : activities) end = std::max(end, a.memory_end);
  return end;
}

// Unplaced transfers are skipped. The result is nullopt only when no transfer was placed.
std::optional<std::size_t> last_ending(const ex::ExchangeRun& run, const ActivitiesByTransfer& by_transfer) {
  std::optional<std::size_t> last;
  std::uint32_t last_end = 0;
  for (std::size_t t = 0; t < run.placements.size(); ++t) {
    if (!run.placements[t]) continue;
    const std::uint32_t end = memory_end_of(by_transfer.of(t));
    // Equal memory ends go to the later or equal finish. Because of >=, a full tie goes to the
    // higher index: transfers 2 and 5, both ending at 100 with finish 90, give 5.
    if (!last || end > last_end || (end == last_end && run.placements[t]->finish >= run.placements[*last]->finish)) {
      last = t;
      last_end = end;
    }
  }
  return last;
}

// The port both used where the previous transfer ended last (the smaller
// tile on a tie): the readiness that bounded the later placement.
std::optional<ChainHandover> handover(std::span<const PortActivity> previous, std::span<const PortActivity> next) {
  // Compares every pair of activities on the same tile and port, so the cost is the product of the
  // two span sizes. A pair with the same end and tile as the best so far keeps the first one
  // found.
  std::optional<ChainHandover> best;
  for (const PortActivity& p : previous)
    for (const PortActivity& n : next) {
      if (p.tile != n.tile || p.port != n.port) continue;
      if (!best || p.end > best->previous_end || (p.end == best->previous_end && p.tile < best->tile))
        best = ChainHandover{p.tile, p.port, p.start, p.end, n.start, n.end};
    }
  return best;
}

ChainLink link_of(const ex::ExchangeRun& run, const ActivitiesByTransfer& by_transfer, std::size_t t) {
  const std::span<const PortActivity> activities = by_transfer.of(t);
  // start stays 0 when the transfer has no activities, since min cannot be taken over an empty
  // range.
  ChainLink link{t, 0, run.placements[t]->finish, memory_end_of(activities), std::nullopt};
  if (!activities.empty()) link.start = std::ranges::min(activities, {}, &PortActivity::start).start;
  return link;
}

}  // namespace

// The walk starts at the last-ending transfer and steps to each recorded predecessor, collecting
// links from last to first.
CriticalChain critical_chain(const ex::ExchangeRun& run) {
  const ActivitiesByTransfer by_transfer(run);
  CriticalChain chain;
  std::optional<std::size_t> at = last_ending(run, by_transfer);
  if (!at) return chain;
  // Marks visited transfers, so a cycle in the recorded predecessors ends the walk instead of
  // looping.
  std::vector<bool> seen(run.placements.size(), false);
  seen[*at] = true;
  chain.links.push_back(link_of(run, by_transfer, *at));
  while (const std::optional<std::size_t> previous = run.placements[*at]->critical_predecessor) {
    const std::size_t p = *previous;
    // A predecessor that is out of range, unplaced or already in the chain ends the walk without
    // being recorded as dropped.
    if (p >= run.placements.size() || !run.placements[p] || seen[p]) break;
    const auto joint = handover(by_transfer.of(p), by_transfer.of(*at));
    // The predecessor is dropped if it shares no port with the link, or if it ends on the shared
    // port after the link starts there.
    if (!joint || joint->previous_end > joint->start) {
      chain.dropped_predecessor = p;
      break;
    }
    // The handover goes on the later link, which is still at the back, so after the reversal the
    // first link is the one without a handover.
    chain.links.back().handover = joint;
    seen[p] = true;
    chain.links.push_back(link_of(run, by_transfer, p));
    at = p;
  }
  // Links were collected from last to first; the reversal puts the earliest link first.
  std::ranges::reverse(chain.links);
  return chain;
}

}  // namespace kel_tests
