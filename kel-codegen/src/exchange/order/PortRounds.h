// Rounds of point-to-point transfers in which no send port and no receive
// port is used twice: a proper edge colouring of the bipartite multigraph of
// sources and destinations with as many rounds as the busiest port has
// transfers, which the greedy and the matching waves need not reach.
// Invariant: two transfers of one round share neither source nor destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kel_codegen/exchange/PendingTransfer.h"

namespace kel_codegen::exchange::order {

/// The round of each transfer listed in `edges` (each with one destination
/// and no partner), coloured in that order; the other transfers' entries are
/// left at zero. Rounds number from 0 to the largest count of listed
/// transfers on one port, less one.
std::vector<std::uint32_t> port_rounds(std::span<const PendingTransfer> pending, std::uint16_t tile_count,
                                       std::span<const std::size_t> edges);

}  // namespace kel_codegen::exchange::order
