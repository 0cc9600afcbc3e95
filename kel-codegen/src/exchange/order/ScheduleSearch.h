// The opt-in search after the optimiser: seeded moves around the best
// schedule's critical chain, each candidate a full materialisation kept only
// when strictly shorter, within a budget counted in placements. Invariant: the
// same phase and effort give the same schedule in every process.
#pragma once

#include <cstdint>

#include "exchange/ScheduleOptimizer.h"
#include "kel_codegen/exchange/PhaseContext.h"
#include "kel_codegen/exchange/ScheduleSearch.h"

namespace kel_codegen::exchange::order {

/// Spends up to `effort` times the placements `context` has made so far on
/// candidates, replacing `result`'s schedule (and programs) whenever one is
/// strictly shorter; reports what it spent and found.
ScheduleSearchReport search_schedule(const PhaseContext& context, OptimizedSchedule& result, std::uint32_t effort);

}  // namespace kel_codegen::exchange::order
