// The greedy list scheduler's heap discipline: ready groups, lazy refresh of
// the top, and rebuilds when stale tops pile up. The ready queue holds compact
// entries whose order is exactly the order of `ReadyTransfer`; since that
// order is total, the top is the same whatever the queue's layout, so only
// the stored priorities (and when they are refreshed) decide the placements.
#include "exchange/TransferScheduler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <type_traits>
#include <utility>

#include "exchange/BucketQueue.h"
#include "exchange/EndpointGroups.h"
#include "exchange/ReadyEntry.h"
#include "exchange/ScheduleStorage.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Saturating.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

using kel_runtime::saturating_add;

bool has_priority_over(const ReadyTransfer& a, const ReadyTransfer& b) {
  if (a.ready != b.ready) return a.ready < b.ready;
  if (a.endpoint_work != b.endpoint_work) return a.endpoint_work > b.endpoint_work;
  if (a.destinations != b.destinations) return a.destinations > b.destinations;
  if (a.issue_cycles != b.issue_cycles) return a.issue_cycles > b.issue_cycles;
  if (a.source != b.source) return a.source < b.source;
  return a.transfer < b.transfer;
}

std::uint32_t issue_cycles(const PendingTransfer& transfer) {
  if (transfer.width == ExchangeItemWidth::Paired64 && transfer.words % 2 == 0) return transfer.words / 2;
  return transfer.words;
}

namespace {

// One draw per (seed, transfer): a mix of both, independent of any order.
std::uint64_t jitter_draw(std::uint64_t seed, std::size_t transfer) {
  std::uint64_t z = seed + 0x9e3779b97f4a7c15ULL * (std::uint64_t{transfer} + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A factor in 1024ths within `spread` of one.
std::uint16_t jitter_factor(const GreedyJitter& jitter, std::size_t transfer) {
  const std::uint32_t spread = std::min<std::uint32_t>(jitter.spread, 1023);
  const std::uint64_t offset = jitter_draw(jitter.seed, transfer) % (2 * std::uint64_t{spread} + 1);
  return static_cast<std::uint16_t>(1024 - spread + offset);
}

}  // namespace

TransferScheduler::TransferScheduler(const PhaseContext& context, const std::optional<GreedyJitter>& jitter)
    : context_(context), problem_(context.problem()) {
  kel_runtime::expect(problem_.transfer_count() < kNoGroup, "transfer count fits the scheduler's indices");
  for (const PendingTransfer& transfer : problem_.pending())
    multicast_ = multicast_ || transfer.destinations.size() >= 2;
  // Ranking reads the initial tile work, grouping the initial predecessor counts.
  restart();
  rank_transfers(jitter);
  build_groups();
}

std::uint64_t TransferScheduler::jittered(std::uint32_t rank, std::uint64_t work) const {
  if (work_factor_.empty()) return work;
  return kel_runtime::saturating_mul(work, std::uint64_t{work_factor_[rank]}) >> 10;
}

void TransferScheduler::rank_transfers(const std::optional<GreedyJitter>& jitter) {
  const std::span<const PendingTransfer> pending = problem_.pending();
  const std::size_t n = pending.size();

  // The rank orders transfers by the static part of the priority, all
  // starts being equal: (without multicasts, more endpoint work at the start,
  // which then never changes,) more destinations, more issue cycles, smaller
  // source, smaller index.
  std::vector<ReadyTransfer> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t work = 0;
    if (!multicast_)
      for (const std::uint16_t tile : pending[i].tiles()) work = saturating_add(work, tile_work_[tile]);
    keys[i] = ReadyTransfer{0, work, pending[i].destinations.size(), issue_cycles(pending[i]), pending[i].source, i};
    // Only the sort reads these keys: a jittered one may stand a drawn tag
    // for the source.
    if (jitter) {
      keys[i].endpoint_work = kel_runtime::saturating_mul(work, std::uint64_t{jitter_factor(*jitter, i)}) >> 10;
      keys[i].source = static_cast<std::uint16_t>(jitter_draw(~jitter->seed, i));
    }
  }
  // Through a lambda, so that the comparison is inlined into the sort.
  std::sort(keys.begin(), keys.end(),
            [](const ReadyTransfer& a, const ReadyTransfer& b) { return has_priority_over(a, b); });
  transfer_of_.resize(n);
  for (std::size_t r = 0; r < n; ++r) transfer_of_[r] = static_cast<std::uint32_t>(keys[r].transfer);

  if (jitter && multicast_) {
    work_factor_.resize(n);
    for (std::uint32_t rank = 0; rank < n; ++rank) work_factor_[rank] = jitter_factor(*jitter, transfer_of_[rank]);
  }
  rank_of_.resize(n);
  nodes_.resize(n);
  for (std::uint32_t rank = 0; rank < n; ++rank) {
    const std::uint32_t t = transfer_of_[rank];
    rank_of_[t] = rank;
    const PendingTransfer& transfer = pending[t];
    Node& node = nodes_[rank];
    node.source = transfer.source;
    node.partner = transfer.partner ? *transfer.partner : kNoTile;
    kel_runtime::expect(transfer.destinations.size() < kNoTile, "destination count fits the scheduler's nodes");
    node.destination_count = static_cast<std::uint16_t>(transfer.destinations.size());
    node.more_destinations = static_cast<std::uint32_t>(destination_tiles_.size());
    if (!transfer.destinations.empty()) node.first_destination = transfer.destinations[0].tile;
    for (std::size_t d = 1; d < transfer.destinations.size(); ++d)
      destination_tiles_.push_back(transfer.destinations[d].tile);
  }
}

std::uint64_t TransferScheduler::endpoint_work(std::uint32_t rank) const {
  const Node& node = nodes_[rank];
  // Saturating sums do not depend on the order of the terms.
  std::uint64_t work = tile_work_[node.source];
  if (node.partner != kNoTile) work = saturating_add(work, tile_work_[node.partner]);
  if (node.destination_count > 0) {
    work = saturating_add(work, tile_work_[node.first_destination]);
    const std::uint16_t* more = destination_tiles_.data() + node.more_destinations;
    for (std::size_t d = 1; d < node.destination_count; ++d) work = saturating_add(work, tile_work_[more[d - 1]]);
  }
  return jittered(rank, work);
}

std::uint32_t TransferScheduler::estimated_start(std::uint32_t rank, std::span<const TileReady> ready) const {
  const Node& node = nodes_[rank];
  std::uint32_t r = std::max(node.dependency_ready, ready[node.source].send_ready);
  if (node.partner != kNoTile) r = std::max(r, ready[node.partner].send_ready);
  if (node.destination_count > 0) {
    r = std::max(r, ready[node.first_destination].receive_ready);
    const std::uint16_t* more = destination_tiles_.data() + node.more_destinations;
    for (std::size_t d = 1; d < node.destination_count; ++d) r = std::max(r, ready[more[d - 1]].receive_ready);
  }
  return r;
}

std::pair<std::uint32_t, std::uint64_t> TransferScheduler::start_and_work(std::uint32_t rank,
                                                                          std::span<const TileReady> ready) const {
  // One walk over the endpoints for both halves of a multicast's refresh.
  const Node& node = nodes_[rank];
  std::uint32_t r = std::max(node.dependency_ready, ready[node.source].send_ready);
  std::uint64_t work = tile_work_[node.source];
  if (node.partner != kNoTile) {
    r = std::max(r, ready[node.partner].send_ready);
    work = saturating_add(work, tile_work_[node.partner]);
  }
  if (node.destination_count > 0) {
    r = std::max(r, ready[node.first_destination].receive_ready);
    work = saturating_add(work, tile_work_[node.first_destination]);
    const std::uint16_t* more = destination_tiles_.data() + node.more_destinations;
    for (std::size_t d = 1; d < node.destination_count; ++d) {
      r = std::max(r, ready[more[d - 1]].receive_ready);
      work = saturating_add(work, tile_work_[more[d - 1]]);
    }
  }
  return {r, jittered(rank, work)};
}

ReadyTransfer TransferScheduler::push_ready(std::size_t transfer) const {
  const PendingTransfer& pending = problem_.pending()[transfer];
  const std::uint32_t rank = rank_of_[transfer];
  return ReadyTransfer{nodes_[rank].dependency_ready, endpoint_work(rank), pending.destinations.size(),
                       issue_cycles(pending), pending.source, transfer};
}

bool TransferScheduler::refresh(ReadyTransfer& entry, const MaterializedSchedule& schedule) const {
  const std::uint32_t r = estimated_start(rank_of_[entry.transfer], schedule.tile_ready);
  const std::uint64_t w = multicast_ ? endpoint_work(rank_of_[entry.transfer]) : entry.endpoint_work;
  const bool changed = r != entry.ready || w != entry.endpoint_work;
  entry.ready = r;
  entry.endpoint_work = w;
  return changed;
}

void TransferScheduler::build_groups() {
  // Initially ready transfers with the same endpoints (source, partner,
  // destination list in order) share one group, so only one of them sits in
  // the heads heap at a time. Within a run of equal signatures the members
  // are in rank order, which is their pop order.
  const std::size_t n = problem_.transfer_count();
  for (std::uint32_t rank = 0; rank < n; ++rank)
    if (remaining_predecessors_[transfer_of_[rank]] == 0) group_members_.push_back(rank);
  const EndpointSignatures& signatures = context_.signatures(DestinationOrder::AsListed);
  const std::vector<std::size_t> runs = sort_into_signature_runs(
      signatures, group_members_, [&](std::uint32_t rank) { return std::size_t{transfer_of_[rank]}; });

  group_of_.assign(n, kNoGroup);
  for (std::size_t k = 0; k + 1 < runs.size(); ++k) {
    const auto group = static_cast<std::uint32_t>(k);
    group_begin_.push_back(static_cast<std::uint32_t>(runs[k]));
    group_end_.push_back(static_cast<std::uint32_t>(runs[k + 1]));
    // Every member shares the endpoints and so the endpoint work.
    group_work_.push_back(endpoint_work(group_members_[runs[k]]));
    for (std::size_t i = runs[k]; i < runs[k + 1]; ++i) group_of_[group_members_[i]] = group;
  }
}

void TransferScheduler::restart() {
  const std::span<const std::uint64_t> work = problem_.tile_work();
  tile_work_.assign(work.begin(), work.end());
  remaining_predecessors_.resize(problem_.transfer_count());
  for (std::size_t i = 0; i < problem_.transfer_count(); ++i)
    remaining_predecessors_[i] = problem_.predecessors(i).size();
  for (Node& node : nodes_) node.dependency_ready = 0;
  group_next_ = group_begin_;
}

std::expected<void, ExchangeLoweringError> TransferScheduler::run(MaterializedSchedule& schedule) {
  restart();
  if (multicast_) return run_with<DynamicEntry>(schedule);
  return run_with<StaticEntry>(schedule);
}

template <class Entry>
Entry TransferScheduler::make_entry(std::uint32_t ready, std::uint32_t rank, std::uint64_t work) const {
  if constexpr (std::is_same_v<Entry, StaticEntry>) {
    static_cast<void>(work);
    const Node& node = nodes_[rank];
    const bool simple = node.partner == kNoTile && node.destination_count == 1;
    return StaticEntry{(std::uint64_t{ready} << 32) | rank, node.dependency_ready, node.source,
                       simple ? node.first_destination : kNoTile};
  } else {
    return DynamicEntry(ready, rank, work);
  }
}

// Recomputes the entry's start (and endpoint work); true when it changed.
template <class Entry>
bool TransferScheduler::refresh_entry(Entry& entry, std::span<const TileReady> ready) const {
  if constexpr (std::is_same_v<Entry, StaticEntry>) {
    std::uint32_t r = 0;
    if (entry.destination != kNoTile) {
      r = std::max({entry.dependency_ready, ready[entry.source].send_ready, ready[entry.destination].receive_ready});
    } else {
      r = estimated_start(entry.rank(), ready);
    }
    if (r == entry.ready()) return false;
    entry.key = (std::uint64_t{r} << 32) | entry.rank();
    return true;
  } else {
    const std::uint32_t rank = entry.rank();
    const auto [r, w] = start_and_work(rank, ready);
    if (r == entry.ready() && w == entry.endpoint_work()) return false;
    entry = DynamicEntry(r, rank, w);
    return true;
  }
}

template <class Entry>
std::expected<void, ExchangeLoweringError> TransferScheduler::run_with(MaterializedSchedule& schedule) {
  // Appends never resize the readiness table, so one view serves the run.
  const std::span<const TileReady> tile_ready = schedule.tile_ready;
  const auto refresh = [&](Entry& entry) { return refresh_entry(entry, tile_ready); };
  BucketQueue<Entry> heads;
  {
    std::vector<Entry> initial;
    initial.reserve(group_next_.size());
    for (std::size_t g = 0; g < group_next_.size(); ++g)
      initial.push_back(make_entry<Entry>(0, group_members_[group_next_[g]], group_work_[g]));
    heads.assign(initial);
  }

  std::vector<TileFrontier> frontier(problem_.tile_count());
  std::size_t stale = 0;
  while (!heads.empty()) {
    if (refresh(heads.top())) {
      ++stale;
      const std::size_t length = heads.size();
      if (length >= 128 && static_cast<std::size_t>(std::bit_width(length) - 1) * stale >= length) {
        heads.refresh_all(refresh);
      } else {
        heads.fix_top();
      }
      continue;
    }

    const Entry chosen = heads.top();
    heads.pop();
    const std::uint32_t chosen_rank = chosen.rank();
    if (const std::uint32_t group = group_of_[chosen_rank]; group != kNoGroup) {
      std::uint32_t& next = group_next_[group];
      kel_runtime::expect(next < group_end_[group], "nonempty ready group");
      ++next;
      if (next < group_end_[group])
        heads.push(make_entry<Entry>(chosen.ready(), group_members_[next], group_work_[group]));
    }

    const std::size_t x = transfer_of_[chosen_rank];
    const std::uint32_t finish = TRY(schedule.append(context_, x, nodes_[chosen_rank].dependency_ready, frontier));
    stale = 0;
    if (multicast_) {
      // Placed work no longer weighs on its tiles.
      const std::uint32_t cycles = issue_cycles(problem_.pending()[x]);
      for (const std::uint16_t tile : problem_.pending()[x].tiles())
        tile_work_[tile] = tile_work_[tile] > cycles ? tile_work_[tile] - cycles : 0;
    }
    for (const std::size_t successor : problem_.successors(x)) {
      const std::uint32_t rank = rank_of_[successor];
      nodes_[rank].dependency_ready = std::max(nodes_[rank].dependency_ready, finish);
      if (--remaining_predecessors_[successor] == 0)
        heads.push(make_entry<Entry>(nodes_[rank].dependency_ready, rank, multicast_ ? endpoint_work(rank) : 0));
    }
  }
  return {};
}

std::expected<MaterializedSchedule, ExchangeLoweringError> materialize_greedy_schedule_impl(const PhaseContext& context,
                                                                                            ProofMode proof) {
  TransferScheduler scheduler(context);
  return materialize_greedy_schedule_impl(scheduler, context, proof);
}

std::expected<MaterializedSchedule, ExchangeLoweringError> materialize_greedy_schedule_impl(
    TransferScheduler& scheduler, const PhaseContext& context, ProofMode proof) {
  MaterializedSchedule schedule = context.schedule_storage().take(proof);
  TRY(scheduler.run(schedule));
  schedule.horizon = schedule.builder.event_cycles();
  return schedule;
}

}  // namespace kel_codegen::exchange
