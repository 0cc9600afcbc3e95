// Setting up a repair: positions and blocks of the current order, the critical
// path through the placements' critical predecessors, its per-tile
// neighbourhood, and the endpoint groups with their ready heaps.
#include "exchange/order/RepairState.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "exchange/EndpointGroups.h"
#include "kel_runtime/Invariant.h"

namespace kel_codegen::exchange::order {

namespace {

constexpr std::size_t kUnset = ~std::size_t{0};

// Follows critical predecessors back from the latest-finishing placement.
std::vector<bool> critical_path(const MaterializedSchedule& schedule, std::size_t transfers) {
  std::vector<bool> critical(transfers, false);
  std::optional<std::size_t> last;
  for (std::size_t t = 0; t < transfers; ++t) {
    const auto& placement = schedule.placements[t];
    // `>=` lets the higher index win a tie.
    if (placement && (!last || placement->finish >= schedule.placements[*last]->finish)) last = t;
  }
  for (std::optional<std::size_t> at = last; at && !critical[*at];) {
    critical[*at] = true;
    const auto& placement = schedule.placements[*at];
    if (!placement) break;
    at = placement->critical_predecessor;
    kel_runtime::expect(!at || *at < transfers, "critical predecessor names a transfer");
  }
  return critical;
}

}  // namespace

std::size_t integer_sqrt(std::size_t value) {
  std::size_t root = 0;
  // Bit by bit from the top: no floating point, exact for every value.
  for (std::size_t bit = std::size_t{1} << (std::numeric_limits<std::size_t>::digits / 2 - 1); bit != 0; bit >>= 1) {
    const std::size_t trial = root | bit;
    if (trial <= value / trial) root = trial;
  }
  return root;
}

RepairState RepairState::create(const SchedulingProblem& problem, const MaterializedSchedule& schedule) {
  const std::size_t n = problem.transfer_count();
  RepairState state;
  state.pending = problem.pending();
  state.block_size = std::max<std::size_t>(1, integer_sqrt(n));

  kel_runtime::expect(schedule.order.size() == n && schedule.placements.size() == n,
                      "repaired schedule covers every transfer");
  std::vector<std::size_t> position(n, kUnset);
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t t = schedule.order[p];
    kel_runtime::expect(t < n && position[t] == kUnset, "current exchange order is a permutation");
    position[t] = p;
  }

  state.critical = critical_path(schedule, n);

  // Each tile's transfers in the current order, one entry per occurrence of
  // the tile, laid out tile by tile.
  const std::size_t tile_count = problem.tile_count();
  std::vector<std::size_t> offsets(tile_count + 1, 0);
  for (const PendingTransfer& transfer : state.pending)
    for (const std::uint16_t tile : transfer.tiles()) ++offsets[tile + 1];
  std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
  std::vector<std::size_t> listed(offsets.back());
  std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
  for (const std::size_t t : schedule.order)
    for (const std::uint16_t tile : state.pending[t].tiles()) listed[fill[tile]++] = t;

  // Within ⌊√k⌋ list positions of a critical transfer on some tile; the
  // windows come from critical flags only and do not cascade.
  state.in_neighborhood = state.critical;
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    const std::span<const std::size_t> list(listed.data() + offsets[tile], offsets[tile + 1] - offsets[tile]);
    const std::size_t k = list.size();
    const std::size_t w = integer_sqrt(k);
    std::size_t flagged_until = 0;  // list positions below this are already flagged
    for (std::size_t i = 0; i < k; ++i) {
      if (!state.critical[list[i]]) continue;
      const std::size_t first = std::max(i > w ? i - w : 0, flagged_until);
      const std::size_t end = std::min(k, i + w + 1);
      for (std::size_t j = first; j < end; ++j) state.in_neighborhood[list[j]] = true;
      flagged_until = std::max(flagged_until, end);
    }
  }

  kel_runtime::expect(n <= std::numeric_limits<std::uint32_t>::max(), "transfer count fits the repair's nodes");
  state.nodes.resize(n);
  for (std::size_t t = 0; t < n; ++t) {
    const PendingTransfer& transfer = state.pending[t];
    RepairNode& node = state.nodes[t];
    node.position = static_cast<std::uint32_t>(position[t]);
    node.block = static_cast<std::uint32_t>(position[t] / state.block_size);
    node.source = transfer.source;
    if (transfer.partner) node.partner = *transfer.partner;
    if (transfer.destinations.size() == 1) {
      node.destination = transfer.destinations[0].tile;
      node.address = transfer.destinations[0].address;
    }
    node.in_neighborhood = state.in_neighborhood[t];
  }

  state.remaining_predecessors.resize(n);
  for (std::size_t t = 0; t < n; ++t) state.remaining_predecessors[t] = problem.predecessors(t).size();
  state.status.assign(n, RepairStatus::Waiting);
  state.tile_work.assign(problem.tile_work().begin(), problem.tile_work().end());
  state.tiles.assign(tile_count, RepairTile{});
  return state;
}

void RepairState::group_transfers(const PhaseContext& context) {
  const std::size_t n = pending.size();
  const SignatureGroups& shared = context.signature_groups();
  group_of = shared.group_of;
  groups.clear();
  groups.resize(shared.group_count());
  group_ready_slots.assign(n, 0);
  const std::span<const GroupDestination> destinations = shared.destinations;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t first = shared.destination_offsets[g];
    groups[g].by_destination = destinations.subspan(first, shared.destination_offsets[g + 1] - first);
    const std::size_t members = shared.member_offsets[g];
    groups[g].ready_slots =
        std::span<std::size_t>(group_ready_slots).subspan(members, shared.member_offsets[g + 1] - members);
  }

  for (std::size_t t = 0; t < n; ++t)
    if (remaining_predecessors[t] == 0) make_ready(t);
}

namespace {

// std heap functions keep the "largest" element on top; here that is the
// transfer with the highest static key.
auto static_heap_order(const RepairState& state) {
  return [&state](std::size_t a, std::size_t b) {
    return has_priority_over(static_repair_key(b, state), static_repair_key(a, state));
  };
}

}  // namespace

void RepairState::make_ready(std::size_t transfer) {
  kel_runtime::expect(status[transfer] == RepairStatus::Waiting, "repair readies a waiting transfer");
  status[transfer] = RepairStatus::Ready;
  RepairGroup& group = groups[group_of[transfer]];
  kel_runtime::expect(group.ready_size < group.ready_slots.size(), "a group readies each member once");
  group.ready_slots[group.ready_size++] = transfer;
  const std::span<std::size_t> heap = group.ready();
  std::push_heap(heap.begin(), heap.end(), static_heap_order(*this));
}

void RepairState::take(std::size_t transfer) {
  kel_runtime::expect(status[transfer] == RepairStatus::Ready, "repair orders a ready transfer");
  status[transfer] = RepairStatus::Ordered;
  // Ordered transfers leave the heap once they reach its top, so the top is
  // always ready.
  RepairGroup& group = groups[group_of[transfer]];
  const auto order = static_heap_order(*this);
  while (group.ready_size > 0 && status[group.ready_slots.front()] == RepairStatus::Ordered) {
    const std::span<std::size_t> heap = group.ready();
    std::pop_heap(heap.begin(), heap.end(), order);
    --group.ready_size;
  }
}

std::size_t RepairState::neighborhood_size() const {
  return static_cast<std::size_t>(std::count(in_neighborhood.begin(), in_neighborhood.end(), true));
}

}  // namespace kel_codegen::exchange::order
