// The serial-set argument of the schedule bound: transfers that pairwise
// share a serial resource (each pair perhaps another one) follow one another.
// Invariant: the result never exceeds the horizon of any materialised order
// whose offsets respect the heads and tails given.
#pragma once

#include <cstdint>
#include <span>

#include "exchange/TransferOccupations.h"

namespace kel_codegen::exchange {

/// The largest serial-set bound over sets of transfers that pairwise share a
/// resource, grown greedily from seeds in order of their longest occupation
/// within a fixed amount of work. `heads[x]` is at most x's offset and
/// `tails[x]` at most the horizon less x's offset, in every materialisation.
std::uint64_t serial_set_bound(const TransferOccupations& occupations, const ResourceUsers& users,
                               std::span<const std::uint64_t> heads, std::span<const std::uint64_t> tails);

}  // namespace kel_codegen::exchange
