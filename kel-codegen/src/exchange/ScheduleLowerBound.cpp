// Chains of predecessor edges and head-body-tail on every serial resource,
// each transfer timed relative to its offset on the route it always takes.
//
// Why each step holds for every materialised order (o_x is x's offset):
// - A transfer's cycles relative to o_x (send, receive pointers, payload
//   ends, row ends) come from its prepared route alone, which depends only on
//   the transfer and the phase's receive configuration; the builder only
//   chooses o_x. So finish_x = o_x + F_x and the phase's horizon is at least
//   o_x + H_x, H_x being x's latest event (send row end, receive row ends).
//   (A transfer timed alone in a phase of its own is no bound: its receive
//   configuration, so its route, may differ.)
// - o_x is at least x's ready, the largest finish of its predecessors, so
//   along every chain o_b >= o_a + F_a: head_x (the longest such chain ending
//   at x) <= o_x, and tail_x = max(H_x, F_x + the largest successor's tail)
//   <= horizon - o_x.
// - One tile sends one stream at a time (a paired send holds its partner
//   too), receives one payload at a time, and never reads an element while
//   another transfer writes it; so on each such resource the occupations
//   [o_x + a, o_x + a + p) are disjoint, and for any subset of them the
//   horizon is at least the least head + a, plus their p, plus the least
//   tail - a - p. The subsets tried are those above a head or above a tail.
// - A set of transfers that pairwise share such a resource follows one
//   another (exchange/SerialSetBound.cpp), and around a cycle of transfers
//   each sharing one with the next, some transfer goes no later than the
//   next (exchange/ConflictCycleBound.cpp); along a path of such transfers,
//   every orientation of the links has its runs add up
//   (exchange/ConflictPathBound.cpp).
#include "kel_codegen/exchange/ScheduleLowerBound.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "exchange/ConflictCycleBound.h"
#include "exchange/ConflictPathBound.h"
#include "exchange/MaterializedSchedule.h"
#include "exchange/ScheduleOptimizer.h"
#include "exchange/SerialResource.h"
#include "exchange/SerialSetBound.h"
#include "kel_codegen/exchange/MemoryLowerBound.h"
#include "kel_runtime/Saturating.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

namespace {

namespace ex = kel_exchange;
using kel_runtime::saturating_add;

// A transfer's cycles relative to its offset.
struct TransferTimes {
  std::uint64_t send_start = 0;
  std::uint64_t send_end = 0;
  std::uint64_t finish = 0;
  std::uint64_t horizon = 0;
  std::size_t first_pointer = 0;  // into the phase's relative receive pointers
  std::uint64_t items = 0;
};

// One occupation of a serial resource (a `serial_resource_key`).
struct Job {
  std::uint64_t resource = 0;
  std::uint64_t head = 0;
  std::uint64_t body = 0;
  std::uint64_t tail = 0;
};

struct RouteScratch {
  std::vector<std::uint16_t> receivers;
  ex::MulticastPlan plan;
  ex::PreparedTransfer prepared;
  std::vector<ex::ReceiveRowTiming> spare_rows;
};

// Times every transfer on its route; `pointers` gets each receiver's
// relative pointer cycle, in destination order.
std::expected<std::vector<TransferTimes>, ExchangeLoweringError> time_transfers(const PhaseContext& context,
                                                                                std::vector<std::uint64_t>& pointers) {
  const std::span<const PendingTransfer> pending = context.pending();
  std::vector<TransferTimes> times(pending.size());
  RouteScratch scratch;
  for (std::size_t x = 0; x < pending.size(); ++x) {
    const PendingTransfer& transfer = pending[x];
    scratch.receivers.clear();
    for (const PendingDestination& d : transfer.destinations) scratch.receivers.push_back(d.tile);
    const ex::MulticastPlan* plan = TRY(kept_or_built_route_plan(context, x, scratch.receivers, scratch.plan));
    TRY(prepare_kept_route(context, x, *plan, scratch.prepared, scratch.spare_rows));
    const ex::PreparedTransfer& prepared = scratch.prepared;
    TransferTimes& t = times[x];
    t.items = transfer.width == ExchangeItemWidth::Paired64 ? transfer.words / 2 : transfer.words;
    t.send_start = prepared.send_start;
    t.send_end = prepared.send_end;
    t.finish = prepared.send_end;
    t.horizon = std::max(prepared.send_end, prepared.sender_horizon);
    t.first_pointer = pointers.size();
    for (const ex::ReceiveRowTiming& row : prepared.receive_rows) {
      // A row without a pointer, or without a source or format start, never
      // places; the builder reports it.
      const std::optional<std::uint32_t> source = row.source ? row.source : row.format_start;
      if (!row.pointer) return std::unexpected(ex::ExchangeError::schedule(ex::ScheduleReason::ReceivePointerEvent));
      if (!source) return std::unexpected(ex::ExchangeError::schedule(ex::ScheduleReason::ReceiveSourceTiming));
      const std::uint64_t payload_end = *row.pointer + t.items;
      pointers.push_back(*row.pointer);
      t.finish = std::max(t.finish, payload_end);
      t.horizon = std::max({t.horizon, payload_end, *source + t.items, std::uint64_t{row.horizon}});
    }
  }
  return times;
}

// heads[x]: the longest chain of finishes before x's offset; tails[x]: the
// least that x's offset leaves to the horizon. Edges run from lower to higher
// indices, so index order is topological.
void chain_heads_and_tails(const SchedulingProblem& problem, std::span<const TransferTimes> times,
                           std::vector<std::uint64_t>& heads, std::vector<std::uint64_t>& tails) {
  const std::size_t n = times.size();
  heads.assign(n, 0);
  tails.assign(n, 0);
  for (std::size_t x = 0; x < n; ++x)
    for (const std::size_t p : problem.predecessors(x))
      heads[x] = std::max(heads[x], saturating_add(heads[p], times[p].finish));
  for (std::size_t x = n; x-- > 0;) {
    tails[x] = times[x].horizon;
    for (const std::size_t s : problem.successors(x))
      tails[x] = std::max(tails[x], saturating_add(times[x].finish, tails[s]));
  }
}

// Every serial occupation of every transfer: the send side over the send,
// each destination's side over its payload.
TransferOccupations occupations(std::span<const PendingTransfer> pending, std::span<const TransferTimes> times,
                                std::span<const std::uint64_t> pointers) {
  TransferOccupations all;
  for (std::size_t x = 0; x < pending.size(); ++x) {
    const TransferTimes& t = times[x];
    all.begin_transfer();
    for_each_serial_resource(pending[x], [&](std::uint64_t resource, std::optional<std::size_t> destination) {
      if (!destination) {
        all.add(resource, t.send_start, t.send_end);
      } else {
        const std::uint64_t pointer = pointers[t.first_pointer + *destination];
        all.add(resource, pointer, saturating_add(pointer, t.items));
      }
    });
    all.end_transfer();
  }
  return all;
}

// Every occupation as a job: its head, body and tail.
std::vector<Job> jobs_of(const TransferOccupations& occupations, std::span<const std::uint64_t> heads,
                         std::span<const std::uint64_t> tails) {
  std::vector<Job> jobs;
  for (std::size_t x = 0; x < occupations.transfers(); ++x)
    for (const Occupation& o : occupations.of(x))
      jobs.push_back(
          {o.resource, saturating_add(heads[x], o.start), o.end - o.start, tails[x] > o.end ? tails[x] - o.end : 0});
  return jobs;
}

// The best head + body + tail over the subsets of one resource's jobs that
// lie at or above some head, or at or above some tail.
template <class Key>
std::uint64_t best_subset(std::span<Job> jobs, Key key) {
  std::ranges::sort(jobs, std::ranges::greater{}, key);
  std::uint64_t best = 0, body = 0, least_head = UINT64_MAX, least_tail = UINT64_MAX;
  for (const Job& j : jobs) {
    body = saturating_add(body, j.body);
    least_head = std::min(least_head, j.head);
    least_tail = std::min(least_tail, j.tail);
    best = std::max(best, saturating_add(saturating_add(least_head, body), least_tail));
  }
  return best;
}

void one_machine_bounds(std::vector<Job>& jobs, ScheduleBoundIngredients& out) {
  std::ranges::sort(jobs, {}, &Job::resource);
  std::uint64_t best[3] = {0, 0, 0};
  for (std::size_t begin = 0; begin < jobs.size();) {
    std::size_t end = begin;
    while (end < jobs.size() && jobs[end].resource == jobs[begin].resource) ++end;
    const std::span<Job> group(jobs.data() + begin, end - begin);
    std::uint64_t& b = best[static_cast<std::size_t>(serial_resource_kind(group.front().resource))];
    b = std::max({b, best_subset(group, &Job::head), best_subset(group, &Job::tail)});
    begin = end;
  }
  out.send_port = kel_runtime::saturated_u32(best[0]);
  out.receive_port = kel_runtime::saturated_u32(best[1]);
  out.memory_window = kel_runtime::saturated_u32(best[2]);
}

}  // namespace

std::expected<ScheduleLowerBound, ExchangeLoweringError> schedule_lower_bound(const PhaseContext& context) {
  ScheduleLowerBound result;
  ScheduleBoundIngredients& in = result.ingredients;
  in.endpoint_work = endpoint_work_lower_bound(context.pending(), context.tile_count());
  in.memory_element = memory_element_lower_bound(context.pending(), context.tile_count());
  std::vector<std::uint64_t> pointers;
  const std::vector<TransferTimes> times = TRY(time_transfers(context, pointers));
  std::vector<std::uint64_t> heads, tails;
  chain_heads_and_tails(context.problem(), times, heads, tails);
  std::uint64_t chain = 0;
  for (std::size_t x = 0; x < times.size(); ++x) chain = std::max(chain, saturating_add(heads[x], tails[x]));
  in.chain = kel_runtime::saturated_u32(chain);
  const TransferOccupations occupied = occupations(context.pending(), times, pointers);
  {
    // Gone before the set arguments index the occupations their own way.
    std::vector<Job> jobs = jobs_of(occupied, heads, tails);
    one_machine_bounds(jobs, in);
  }
  const ResourceUsers users = resource_users(occupied);
  in.serial_set = kel_runtime::saturated_u32(serial_set_bound(occupied, users, heads, tails));
  const std::vector<SharingPair> pairs = sharing_pairs(occupied, users);
  in.conflict_cycle = kel_runtime::saturated_u32(conflict_cycle_bound(times.size(), pairs, heads, tails));
  in.conflict_path = kel_runtime::saturated_u32(conflict_path_bound(times.size(), pairs, heads, tails));
  result.cycles = std::max({in.endpoint_work, in.memory_element, in.chain, in.send_port, in.receive_port,
                            in.memory_window, in.serial_set, in.conflict_cycle, in.conflict_path});
  return result;
}

}  // namespace kel_codegen::exchange
