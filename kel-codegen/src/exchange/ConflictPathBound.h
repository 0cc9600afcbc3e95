// The conflict-path argument of the schedule bound: however the transfers
// along a path of conflicts (each sharing a serial resource with the next)
// are ordered, the offsets orient every link one way, and each run of links
// oriented alike adds up. Invariant: the result never exceeds the horizon of
// any materialised order whose offsets respect the heads and tails given.
#pragma once

#include <cstdint>
#include <span>

#include "exchange/TransferOccupations.h"

namespace kel_codegen::exchange {

/// Over disjoint paths picked from the `sharing_pairs` (the links that
/// force the most first, no transfer on two paths, no cycle), the largest of
/// each path's least, over every orientation of its links, longest run: a
/// run's value being its first transfer's head, the steps along it and its
/// last transfer's tail. Dropping links only lowers the result.
std::uint64_t conflict_path_bound(std::size_t transfers, std::span<const SharingPair> pairs,
                                  std::span<const std::uint64_t> heads, std::span<const std::uint64_t> tails);

}  // namespace kel_codegen::exchange
