// The repair's list scheduler: one live queue entry per endpoint group,
// refreshed lazily when it reaches the top, a cheap per-tile timing model, and
// a pop budget for the broader mode.
#include "exchange/order/CriticalNeighborhood.h"

#include <algorithm>
#include <optional>

#include "exchange/BucketQueue.h"
#include "exchange/order/RepairState.h"
#include "kel_runtime/CheckedSum.h"
#include "kel_runtime/Log.h"
#include "kel_runtime/Saturating.h"

namespace kel_codegen::exchange::order {

namespace {

constexpr std::string_view kTarget = "kel_codegen::exchange::order";

/// The group whose offer `entry` is.
std::size_t group_of_entry(const RepairQueueEntry& entry, const RepairState& state, const MaterializedSchedule& current) {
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
  const std::optional<std::uint32_t> finished = kel_runtime::checked_sum(best.earliest_start, cycles);
  if (!finished) return false;
  const std::uint32_t finish = *finished;
  state.tiles[transfer.source].send_available = finish;
  if (transfer.partner) state.tiles[*transfer.partner].send_available = finish;
  if (transfer.words > 0x3FFFFFFFu) return false;
  const std::uint32_t bytes = 4 * transfer.words;
  for (const PendingDestination& d : transfer.destinations) {
    RepairTile& tile = state.tiles[d.tile];
    tile.receive_available = finish;
    tile.next_receive_address = kel_runtime::checked_sum(d.address, bytes);
  }
  for (const std::uint16_t tile : transfer.tiles()) {
    std::uint64_t& work = state.tile_work[tile];
    work = kel_runtime::saturating_sub(work, cycles);
  }
  return true;
}

/// Readies the successors of the ordered `t` and has every group whose ready
/// set changed (t's own and the successors') offer anew, once each.
void reoffer_after(std::size_t t, const SchedulingProblem& problem, RepairState& state, RepairMode mode,
                   BucketQueue<RepairQueueEntry>& queue, std::vector<std::size_t>& affected) {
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
    if (const auto offer = changed.best(state, mode)) queue.push(repair_queue_entry(*offer, changed.generation));
  }
}

BucketQueue<RepairQueueEntry> initial_offers(const RepairState& state, RepairMode mode) {
  BucketQueue<RepairQueueEntry> queue;
  std::vector<RepairQueueEntry> initial;
  initial.reserve(state.groups.size());
  for (std::size_t g = 0; g < state.groups.size(); ++g)
    if (const auto best = state.groups[g].best(state, mode)) initial.push_back(repair_queue_entry(*best, 0));
  queue.assign(initial);
  return queue;
}

}  // namespace

std::size_t repair_visit_budget(std::size_t transfers) {
  constexpr std::size_t kFloor = 65536;
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
  return std::max(kFloor, static_cast<std::size_t>(kel_runtime::saturating_mul(8, transfers)));
}

std::optional<std::vector<std::size_t>> critical_neighborhood_order(const PhaseContext& context,
                                                                    const MaterializedSchedule& current,
                                                                    RepairMode mode) {
  const SchedulingProblem& problem = context.problem();
  const std::size_t n = problem.transfer_count();
  if (n <= 1) return current.order;

  RepairState state = RepairState::create(problem, current);
  if (state.neighborhood_size() <= 1) return current.order;
  state.group_transfers(context);
  BucketQueue<RepairQueueEntry> queue = initial_offers(state, mode);

  const std::size_t budget = repair_visit_budget(n);
  std::size_t visits = 0;
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<std::size_t> affected;
  while (!queue.empty()) {
    const RepairQueueEntry entry = queue.top();
    queue.pop();
    ++visits;
    if (mode == RepairMode::Broader && visits > budget) {
      KEL_DEBUG(kTarget, "broader exchange repair reached its queue-work budget", kel_runtime::field("transfers", n),
                kel_runtime::field("visits", visits));
      return std::nullopt;
    }
    const std::size_t g = group_of_entry(entry, state, current);
    RepairGroup& group = state.groups[g];
    if (entry.generation() != group.generation) continue;
    const std::optional<RepairReady> best = group.best(state, mode);
    if (!best) continue;
    // Packed once: compared with the popped entry, and pushed when stale.
    const RepairQueueEntry offered = repair_queue_entry(*best, group.generation);
    if (!offered.same_record(entry)) {
      // Another group's step moved the shared tile state; re-rank.
      queue.push(offered);
      continue;
    }
    if (!take_offer(state, *best)) return current.order;
    order.push_back(best->transfer_index);
    reoffer_after(best->transfer_index, problem, state, mode, queue, affected);
  }

  KEL_DEBUG(kTarget, "finished exchange repair ordering", kel_runtime::field("transfers", n),
            kel_runtime::field("visits", visits), kel_runtime::field("local", mode == RepairMode::Local));
  if (order.size() == n) return order;
  return current.order;
}

}  // namespace kel_codegen::exchange::order
