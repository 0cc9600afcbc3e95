// The conflict-cycle argument of the schedule bound: around any cycle of
// transfers in which each shares a serial resource with the next, some
// transfer is placed no later than the next one, so that step is taken.
// Invariant: the result never exceeds the horizon of any materialised order
// whose offsets respect the heads and tails given.
#pragma once

#include <cstdint>
#include <span>

#include "exchange/TransferOccupations.h"

namespace kel_codegen::exchange {

/// The largest value v such that some cycle X0, X1, ..., Xk = X0 of
/// transfers, each sharing a resource with the next, has head(Xi) + the
/// forward step from Xi to Xi+1 + tail(Xi+1) >= v at every i, over the
/// `sharing_pairs`; fewer pairs only find fewer cycles.
std::uint64_t conflict_cycle_bound(std::size_t transfers, std::span<const SharingPair> pairs,
                                   std::span<const std::uint64_t> heads, std::span<const std::uint64_t> tails);

}  // namespace kel_codegen::exchange
