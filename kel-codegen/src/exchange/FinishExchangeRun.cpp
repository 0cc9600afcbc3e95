// The assembly of a lowering run from an optimised schedule.
#include "exchange/FinishExchangeRun.h"

#include <fmt/format.h>

#include "kel_codegen/exchange/LoweringStages.h"
#include "kel_exchange/InstructionWord.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

std::expected<ExchangeRun, ExchangeLoweringError> finish_exchange_run(std::uint16_t tile_count, std::uint32_t phase,
                                                                     std::vector<std::uint32_t> receive_bases,
                                                                     OptimizedSchedule optimized) {
  // The timer switches progress to the Finish stage and, when this thread has a stage sink
  // installed, adds the time until return to the sink's Finish total. Early error returns are
  // timed too.
  const LoweringStageTimer timer(LoweringStage::Finish);
  // Programs that materialisation already proved are moved out, so the builder is not finished a
  // second time. Otherwise `finish()` runs here, and its error returns through TRY.
  kel_exchange::PhasePrograms programs =
      optimized.programs ? std::move(*optimized.programs) : TRY(optimized.schedule.builder.finish());
  // The builder's row horizon must equal the horizon the scheduler recorded. A mismatch is
  // returned as an invariant error that names the phase and both values.
  if (programs.event_cycles != optimized.schedule.horizon)
    return std::unexpected(ExchangeLoweringError::invariant(
        fmt::format("phase {} row horizon {} differs from scheduled horizon {}", phase, programs.event_cycles,
                    optimized.schedule.horizon)));

  ExchangeRun run;
  PhysicalExchangePhase& physical = run.physical;
  physical.active.resize(tile_count);
  physical.programs.resize(tile_count);
  // The loop stops at the shorter of `tile_count` and the builder's program list. Tiles past that
  // list keep what `resize` gave them: inactive, with an empty program.
  for (std::size_t t = 0; t < tile_count && t < programs.programs.size(); ++t) {
    physical.active[t] = programs.programs[t].has_value();
    // A tile with no program of its own still gets a program: the single word `RETURN_WORD`.
    physical.programs[t] = programs.programs[t] ? std::move(*programs.programs[t])
                                                : std::vector<std::uint32_t>{kel_exchange::RETURN_WORD};
  }
  physical.incoming_bases = std::move(receive_bases);
  physical.tile_horizons = std::move(programs.tile_event_cycles);
  physical.activities = std::move(optimized.schedule.activities);
  // `repeat_patches` holds one empty entry per logical tile, indexed like `active` and `programs`.
  physical.repeat_patches.resize(tile_count);
  physical.phase = phase;
  physical.horizon = optimized.schedule.horizon;
  run.placements = std::move(optimized.schedule.placements);

  run.neighborhood_improvements = optimized.neighborhood_improvements;
  run.initial_horizon = optimized.initial_horizon;
  run.endpoint_lower_bound = optimized.endpoint_lower_bound;
  // Only the Reused strategy marks the run as reused; every other strategy gives false.
  run.reused = optimized.strategy == ScheduleStrategy::Reused;
  return run;
}

}  // namespace kel_codegen::exchange
