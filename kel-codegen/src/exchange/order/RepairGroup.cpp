// A group's offer to the repair queue: its front transfer, or a same-block
// transfer that keeps an open receive stream going.
#include "exchange/order/RepairGroup.h"

#include <algorithm>

#include "exchange/order/RepairState.h"

namespace kel_codegen::exchange::order {

std::span<const RepairDestination> RepairGroup::destined_for(std::uint16_t tile, std::uint32_t address) const {
  const auto key = [](const RepairDestination& d) { return std::pair{d.tile, d.address}; };
  const auto [first, last] = std::ranges::equal_range(by_destination, std::pair{tile, address}, {}, key);
  return {first, last};
}

std::optional<RepairReady> RepairGroup::best(const RepairState& state, RepairMode mode) const {
  if (ready_size == 0) return std::nullopt;
  const std::size_t top = ready_slots.front();
  const auto offer = [&](std::size_t transfer) {
    RepairReady record = repair_ready(transfer, state);
    if (mode == RepairMode::Broader) record.local_block = 0;
    return record;
  };
  RepairReady best = offer(top);
  // When the front's destinations are all the group lists, the front is the
  // only transfer a stream could offer instead, and it is already the offer.
  const std::uint16_t only = state.nodes[top].destination;
  const std::size_t own = only != kNoTile ? 1 : state.pending[top].destinations.size();
  if (by_destination.size() == own) return best;
  const auto consider_streams_into = [&](std::uint16_t tile) {
    const std::optional<std::uint32_t> expected = state.tiles[tile].next_receive_address;
    if (!expected) return;
    for (const RepairDestination& listed : destined_for(tile, *expected)) {
      const std::size_t u = listed.transfer;
      if (state.block_of(u) != best.block || state.status[u] != RepairStatus::Ready) continue;
      const RepairReady candidate = offer(u);
      if (!has_priority_over(best, candidate)) best = candidate;
    }
  };
  // A single destination is in the node, which spares reading the transfer.
  if (only != kNoTile) {
    consider_streams_into(only);
  } else {
    for (const PendingDestination& d : state.pending[top].destinations) consider_streams_into(d.tile);
  }
  return best;
}

}  // namespace kel_codegen::exchange::order
