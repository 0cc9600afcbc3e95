// What a lowering may do beyond the optimiser, and what its search found.
// Invariant: default options lower exactly as the optimiser alone does, and
// a search with the same phase and options finds the same schedule in every
// process (its budget is counted in placements and its moves are seeded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kel_codegen::exchange {

struct ScheduleSearchOptions {
  /// Placements the search may spend, as a multiple of the optimiser's; 0
  /// searches nothing.
  std::uint32_t effort = 0;
  /// An order (a topological permutation of the phase's transfers) to
  /// materialise in place of the optimiser's.
  std::optional<std::span<const std::size_t>> order;
};

struct ScheduleSearchReport {
  std::uint32_t optimizer_horizon = 0;
  std::uint32_t searched_horizon = 0;     ///< the kept schedule's
  std::uint64_t optimizer_placements = 0;  ///< the budget's unit
  std::uint64_t placements_spent = 0;      ///< by the search alone
  /// The horizon after each improvement, in the order they were found.
  std::vector<std::uint32_t> improvements;
  std::vector<std::size_t> order;  ///< the kept schedule's order
};

}  // namespace kel_codegen::exchange
