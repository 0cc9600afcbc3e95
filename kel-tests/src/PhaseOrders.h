// The transfer orders a results document records per phase (its
// phases[].search.order, written when a run searched), read back so that a run
// places them instead of optimising. Invariant: every order handed out is a
// topological permutation of its phase's transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "kel_tests/ErrorChain.h"
#include "kel_tests/StartUp.h"

namespace kel_tests {

using PhaseOrders = std::map<std::uint32_t, std::vector<std::size_t>>;

/// The order of every phase `loaded` selected, from the results document at
/// `path`; a selected phase without an order, or with one that is not a
/// topological permutation of its transfers, is an error naming the phase.
[[nodiscard]] std::expected<PhaseOrders, ErrorChain> read_phase_orders(const std::string& path,
                                                                       const LoadedBenchmark& loaded);

}  // namespace kel_tests
