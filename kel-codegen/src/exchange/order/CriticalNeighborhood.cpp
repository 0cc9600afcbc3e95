// The repair's list scheduler: one live queue entry per endpoint group,
// refreshed lazily when it reaches the top, a cheap per-tile timing model, and
// a pop budget for the broader mode.
#include "exchange/order/CriticalNeighborhood.h"

#include <algorithm>
#include <array>
#include <limits>

#include "exchange/BucketQueue.h"
#include "exchange/order/RepairState.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Log.h"

namespace kel_codegen::exchange::order {

namespace {

constexpr std::string_view kTarget = "kel_codegen::exchange::order";

// A queue entry packs its record and generation into four words whose
// lexicographic order is the pop order: the record's ladder (smaller local
// block and start, smaller block, more stream continuations, in the
// neighbourhood, more endpoint work, smaller position), then the larger
// generation. Positions are one-to-one with transfers, so the position stands
// for the transfer index and its group (which ranked after it and could only
// tie with itself); packing stays one-to-one, equal words mean an equal
// record, and the small entry keeps the queue's moves and memory low.
struct QueueEntry {
  std::array<std::uint64_t, 4> key{};

  std::uint64_t start() const { return key[0]; }
  bool ahead_of(const QueueEntry& other) const {
    if (key[0] != other.key[0]) return key[0] < other.key[0];
    return ahead_within_start(other);
  }
  bool ahead_within_start(const QueueEntry& other) const {
    for (std::size_t i = 1; i < key.size(); ++i)
      if (key[i] != other.key[i]) return key[i] < other.key[i];
    return false;
  }
  std::size_t position() const { return key[3] >> 32; }
  std::uint64_t generation() const { return kLow - (key[3] & kLow); }

  static constexpr std::uint64_t kLow = 0xFFFFFFFFu;
};

static_assert(sizeof(QueueEntry) == 32);

QueueEntry pack(const RepairReady& r, std::uint64_t generation) {
  kel_runtime::expect(r.local_block <= QueueEntry::kLow && r.block <= QueueEntry::kLow &&
                          r.position <= QueueEntry::kLow && r.stream_continuations < (std::uint64_t{1} << 31) &&
                          generation <= QueueEntry::kLow,
                      "repair record fits the queue key");
  const std::uint64_t streams = (std::uint64_t{1} << 31) - 1 - r.stream_continuations;
  return QueueEntry{{(std::uint64_t{r.local_block} << 32) | r.earliest_start,
                     (std::uint64_t{r.block} << 32) | (streams << 1) | (r.in_neighborhood ? 0u : 1u),
                     ~r.endpoint_work, (std::uint64_t{r.position} << 32) | (QueueEntry::kLow - generation)}};
}

/// Whether two entries hold the same record: all but the generation agree.
bool same_record(const QueueEntry& a, const QueueEntry& b) {
  return a.key[0] == b.key[0] && a.key[1] == b.key[1] && a.key[2] == b.key[2] && a.position() == b.position();
}

/// The group whose offer `entry` is.
std::size_t group_of_entry(const QueueEntry& entry, const RepairState& state, const MaterializedSchedule& current) {
  return state.group_of[current.order[entry.position()]];
}

/// Orders `best`, the popped group's offer, in the repair's timing model:
/// its tiles become busy until it finishes and its work leaves them. False
/// when the model overflows.
bool take_offer(RepairState& state, const RepairReady& best) {
  const std::size_t t = best.transfer_index;
  const PendingTransfer& transfer = state.pending[t];
  state.take(t);
  const std::uint32_t cycles = transfer.payload_cycles().value_or(0);
  if (cycles > std::numeric_limits<std::uint32_t>::max() - best.earliest_start) return false;
  const std::uint32_t finish = best.earliest_start + cycles;
  state.tiles[transfer.source].send_available = finish;
  if (transfer.partner) state.tiles[*transfer.partner].send_available = finish;
  if (transfer.words > 0x3FFFFFFFu) return false;
  const std::uint32_t bytes = 4 * transfer.words;
  for (const PendingDestination& d : transfer.destinations) {
    RepairTile& tile = state.tiles[d.tile];
    tile.receive_available = finish;
    tile.next_receive_address = d.address <= std::numeric_limits<std::uint32_t>::max() - bytes
                                    ? std::optional<std::uint32_t>(d.address + bytes)
                                    : std::nullopt;
  }
  for (const std::uint16_t tile : transfer.tiles()) {
    std::uint64_t& work = state.tile_work[tile];
    work = work > cycles ? work - cycles : 0;
  }
  return true;
}

/// Readies the successors of the ordered `t` and has every group whose ready
/// set changed (t's own and the successors') offer anew, once each.
void reoffer_after(std::size_t t, const SchedulingProblem& problem, RepairState& state, bool local,
                   BucketQueue<QueueEntry>& queue, std::vector<std::size_t>& affected) {
  affected.clear();
  affected.push_back(state.group_of[t]);
  for (const std::size_t successor : problem.successors(t)) {
    if (--state.remaining_predecessors[successor] == 0) {
      state.make_ready(successor);
      affected.push_back(state.group_of[successor]);
    }
  }
  std::sort(affected.begin(), affected.end());
  affected.erase(std::unique(affected.begin(), affected.end()), affected.end());
  for (const std::size_t a : affected) {
    RepairGroup& changed = state.groups[a];
    ++changed.generation;
    if (const auto offer = changed.best(state, local)) queue.push(pack(*offer, changed.generation));
  }
}

BucketQueue<QueueEntry> initial_offers(const RepairState& state, bool local) {
  BucketQueue<QueueEntry> queue;
  std::vector<QueueEntry> initial;
  initial.reserve(state.groups.size());
  for (std::size_t g = 0; g < state.groups.size(); ++g)
    if (const auto best = state.groups[g].best(state, local)) initial.push_back(pack(*best, 0));
  queue.assign(initial);
  return queue;
}

}  // namespace

std::size_t repair_visit_budget(std::size_t transfers) {
  constexpr std::size_t kFloor = 65536;
  if (transfers > std::numeric_limits<std::size_t>::max() / 8) return std::numeric_limits<std::size_t>::max();
  return std::max(kFloor, 8 * transfers);
}

std::optional<std::vector<std::size_t>> critical_neighborhood_order(const PhaseContext& context,
                                                                    const MaterializedSchedule& current, bool local) {
  const SchedulingProblem& problem = context.problem();
  const std::size_t n = problem.transfer_count();
  if (n <= 1) return current.order;

  RepairState state = RepairState::create(problem, current);
  if (state.neighborhood_size() <= 1) return current.order;
  state.group_transfers(context);
  BucketQueue<QueueEntry> queue = initial_offers(state, local);

  const std::size_t budget = repair_visit_budget(n);
  std::size_t visits = 0;
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<std::size_t> affected;
  while (!queue.empty()) {
    const QueueEntry entry = queue.top();
    queue.pop();
    ++visits;
    if (!local && visits > budget) {
      KEL_DEBUG(kTarget, "broader exchange repair reached its queue-work budget", kel_runtime::field("transfers", n),
                kel_runtime::field("visits", visits));
      return std::nullopt;
    }
    const std::size_t g = group_of_entry(entry, state, current);
    RepairGroup& group = state.groups[g];
    if (entry.generation() != group.generation) continue;
    const std::optional<RepairReady> best = group.best(state, local);
    if (!best) continue;
    // Packed once: compared with the popped entry, and pushed when stale.
    const QueueEntry offered = pack(*best, group.generation);
    if (!same_record(offered, entry)) {
      // Another group's step moved the shared tile state; re-rank.
      queue.push(offered);
      continue;
    }
    if (!take_offer(state, *best)) return current.order;
    order.push_back(best->transfer_index);
    reoffer_after(best->transfer_index, problem, state, local, queue, affected);
  }

  KEL_DEBUG(kTarget, "finished exchange repair ordering", kel_runtime::field("transfers", n),
            kel_runtime::field("visits", visits), kel_runtime::field("local", local));
  if (order.size() == n) return order;
  return current.order;
}

}  // namespace kel_codegen::exchange::order
