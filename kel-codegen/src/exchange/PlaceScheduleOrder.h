// Placing a complete order, and the final proof that every tile program
// encodes, as two steps. The optimiser places its candidates and proves only
// the one that would win: a candidate that cannot win is dropped whether or
// not its programs encode, so proving it would change nothing. The greedy
// start schedule takes the same proof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "exchange/MaterializedSchedule.h"
#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_codegen/exchange/PhaseContext.h"

namespace kel_codegen::exchange {

/// `materialize_schedule_order` up to its final proof: the schedule's
/// `programs` stay empty and its builder unfinished.
[[nodiscard]] std::expected<MaterializedSchedule, ExchangeLoweringError> place_schedule_order(
    const PhaseContext& context, std::span<const std::size_t> order, ProofMode proof);

/// `place_schedule_order` without proofs, given up as soon as the horizon
/// placed so far reaches `bound`, since more placements only add to it:
/// the schedule if it was placed whole with a horizon below `bound`, nothing
/// when given up or when a placement fails.
[[nodiscard]] std::optional<MaterializedSchedule> place_schedule_order_below(const PhaseContext& context,
                                                                             std::span<const std::size_t> order,
                                                                             std::uint32_t bound);

/// `place_schedule_order` without proofs, placed whole for the log of a
/// candidate that `place_schedule_order_below` would give up: only the
/// placements that it would make count (`PhaseContext::placements`).
[[nodiscard]] std::expected<MaterializedSchedule, ExchangeLoweringError> place_schedule_order_for_log(
    const PhaseContext& context, std::span<const std::size_t> order, std::uint32_t bound);

/// Proves that every tile program of `schedule` encodes and keeps the
/// programs on it, in place of the tiles' encodings.
[[nodiscard]] std::expected<void, ExchangeLoweringError> prove_schedule_programs(MaterializedSchedule& schedule);

}  // namespace kel_codegen::exchange
