// The transfers of one repair that share an endpoint signature (source,
// optional partner, destination tiles ascending). Invariants: the top of
// `ready()` is always a ready transfer (ordered ones below it are dropped when
// they surface), and `by_destination` is sorted, so the transfers listed for
// one (tile, address) come in index order. A group views storage its repair
// state owns, laid out group by group, so that nearly as many groups as
// transfers cost no allocation of their own; the destinations are the
// phase's, shared by every repair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "exchange/EndpointGroups.h"
#include "exchange/order/RepairReady.h"

namespace kel_codegen::exchange::order {

/// One destination of one of the group's transfers.
using RepairDestination = GroupDestination;

struct RepairGroup {
  /// Room for every member of the group; the first `ready_size` slots hold
  /// the group's transfers whose predecessors are all ordered and that are
  /// not ordered yet: a heap whose top has the highest static key.
  std::span<std::size_t> ready_slots;
  std::size_t ready_size = 0;
  /// Every destination of every transfer of the group, sorted.
  std::span<const RepairDestination> by_destination;
  /// Raised whenever the group's ready set changes; queue entries carrying an
  /// older generation are stale.
  std::uint64_t generation = 0;

  std::span<std::size_t> ready() const { return ready_slots.first(ready_size); }

  /// The group's transfers with destination (`tile`, `address`), in index order.
  std::span<const RepairDestination> destined_for(std::uint16_t tile, std::uint32_t address) const;

  /// The entry the group offers the queue: its front transfer, or a ready
  /// transfer of the same block that continues an open receive stream on one
  /// of the front's destination tiles, whichever ranks higher. In broader
  /// mode the offered record's `local_block` is 0. None when nothing of the
  /// group is ready.
  std::optional<RepairReady> best(const RepairState& state, RepairMode mode) const;
};

}  // namespace kel_codegen::exchange::order
