// Lowering of one snapshot phase into its tile programs and activities.
#pragma once

#include <cstdint>
#include <expected>

#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/PhysicalExchangePhase.h"
#include "kel_codegen/exchange/ScheduleSearch.h"

namespace kel_codegen::exchange {

/// Schedules, encodes and assembles one phase; stateless.
[[nodiscard]] std::expected<ExchangeRun, ExchangeLoweringError> schedule_exchange_problem(
    std::uint16_t tile_count, const ExchangeScheduleProblem& problem);

/// As above, from the given order instead of the optimiser's when `options`
/// has one, then searched when `options` asks for effort; the run reports the
/// search.
[[nodiscard]] std::expected<ExchangeRun, ExchangeLoweringError> schedule_exchange_problem(
    std::uint16_t tile_count, const ExchangeScheduleProblem& problem, const ScheduleSearchOptions& options);

}  // namespace kel_codegen::exchange
