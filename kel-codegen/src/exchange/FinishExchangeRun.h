// The assembly of a lowering run from an optimised schedule: the finished
// programs, the activities and the placements, one entry per logical tile.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "exchange/ScheduleOptimizer.h"
#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_codegen/exchange/PhysicalExchangePhase.h"

namespace kel_codegen::exchange {

/// Finishes the optimised schedule's programs and assembles the run.
[[nodiscard]] std::expected<ExchangeRun, ExchangeLoweringError> finish_exchange_run(
    std::uint16_t tile_count, std::uint32_t phase, std::vector<std::uint32_t> receive_bases,
    OptimizedSchedule optimized);

}  // namespace kel_codegen::exchange
