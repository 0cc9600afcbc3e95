// The repair's priority ladder and the records it compares.
#include "exchange/order/RepairReady.h"

#include <algorithm>

#include "exchange/order/RepairState.h"
#include "kel_runtime/Saturating.h"

namespace kel_codegen::exchange::order {

using kel_runtime::saturating_add;

// The start is the latest availability among the transfer's tiles: send time for the source and
// any partner, receive time for each destination. The work is the saturating sum of those tiles'
// remaining work. For example, source send 5, partner send 9 and a destination receiving at 7 give
// a start of 9.
RepairReady repair_ready(std::size_t transfer, const RepairState& state) {
  const RepairNode& node = state.nodes[transfer];
  const std::vector<RepairTile>& tiles = state.tiles;
  const std::vector<std::uint64_t>& tile_work = state.tile_work;
  std::uint32_t start = tiles[node.source].send_available;
  std::uint64_t work = tile_work[node.source];
  // kNoTile means no partner; the check keeps tiles[kNoTile] from being read.
  if (node.partner != kNoTile) {
    start = std::max(start, tiles[node.partner].send_available);
    work = saturating_add(work, tile_work[node.partner]);
  }
  std::size_t streams = 0;
  // A destination counts as a stream continuation only when its address equals the tile's
  // next_receive_address. That optional is empty before the tile's first receive, so it cannot
  // match then.
  const auto add_destination = [&](std::uint16_t tile, std::uint32_t address) {
    start = std::max(start, tiles[tile].receive_available);
    if (tiles[tile].next_receive_address == address) ++streams;
    work = saturating_add(work, tile_work[tile]);
  };
  // Saturating sums do not depend on the order of the terms.
  if (node.destination != kNoTile)
    add_destination(node.destination, node.address);
  else
    for (const PendingDestination& d : state.pending[transfer].destinations) add_destination(d.tile, d.address);

  return RepairReady{.local_block = node.block,
                     .earliest_start = start,
                     .block = node.block,
                     .stream_continuations = streams,
                     .in_neighborhood = node.in_neighborhood,
                     .endpoint_work = work,
                     .position = node.position,
                     .transfer_index = transfer};
}

// The time-dependent fields are zero, so comparing two such keys falls through to block,
// neighbourhood flag, position and index.
RepairReady static_repair_key(std::size_t transfer, const RepairState& state) {
  const RepairNode& node = state.nodes[transfer];
  return RepairReady{.local_block = node.block,
                     .earliest_start = 0,
                     .block = node.block,
                     .stream_continuations = 0,
                     .in_neighborhood = node.in_neighborhood,
                     .endpoint_work = 0,
                     .position = node.position,
                     .transfer_index = transfer};
}

}  // namespace kel_codegen::exchange::order
