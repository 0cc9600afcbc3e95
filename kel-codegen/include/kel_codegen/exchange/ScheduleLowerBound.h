// A lower bound on the horizon of every schedule that materialisation can
// produce for one phase, with the separate arguments it is the largest of.
// Invariant: each ingredient, and so the bound, never exceeds the horizon of
// any materialised order of the phase (greedy, optimised or any other).
#pragma once

#include <cstdint>
#include <expected>

#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_codegen/exchange/PhaseContext.h"

namespace kel_codegen::exchange {

/// Each argument of the bound, in cycles, clamped to u32.
struct ScheduleBoundIngredients {
  /// `endpoint_work_lower_bound`.
  std::uint32_t endpoint_work = 0;
  /// `memory_element_lower_bound`.
  std::uint32_t memory_element = 0;
  /// The longest chain of predecessor edges, each transfer costing the
  /// cycles from its offset to its finish and the last one to its latest
  /// event.
  std::uint32_t chain = 0;
  /// Head, body and tail of the sends (and partner holds) of one tile.
  std::uint32_t send_port = 0;
  /// Head, body and tail of the payloads received by one tile.
  std::uint32_t receive_port = 0;
  /// Head, body and tail of the sends and payloads touching one memory
  /// element of one tile.
  std::uint32_t memory_window = 0;
  /// Head, steps and tail of a set of transfers that pairwise share one of
  /// those resources (each pair perhaps another), so follow one another.
  std::uint32_t serial_set = 0;
  /// Around a cycle of transfers each sharing one of those resources with
  /// the next, the least head, step and tail of one transfer and the next.
  std::uint32_t conflict_cycle = 0;
  /// Along a path of such transfers, the least over the orders the offsets
  /// can give each neighbouring two of the longest run of one direction.
  std::uint32_t conflict_path = 0;

  friend bool operator==(const ScheduleBoundIngredients&, const ScheduleBoundIngredients&) = default;
};

struct ScheduleLowerBound {
  /// The largest ingredient.
  std::uint32_t cycles = 0;
  ScheduleBoundIngredients ingredients;
};

/// The bound of `context`'s phase. Each transfer is timed on the route that
/// its placements take (built into the context's route cache when it has
/// one); fails only when such a route cannot be built, which makes every
/// materialisation of the phase fail too. Costs O(n log n) in the transfers,
/// their edges and their tiles' memory elements, plus at most 2^27 steps
/// growing sets of transfers that pairwise share a resource and O(p log^2 p)
/// in at most 2^22 pairs of transfers sharing one.
[[nodiscard]] std::expected<ScheduleLowerBound, ExchangeLoweringError> schedule_lower_bound(
    const PhaseContext& context);

}  // namespace kel_codegen::exchange
