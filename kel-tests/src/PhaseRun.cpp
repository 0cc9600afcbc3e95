// One phase of the benchmark. Only the run itself is inside a
// scheduler/codegen sample; validation is timed on its own, and copying,
// comparing, dumping and statistics are outside both.
#include "kel_tests/PhaseRun.h"

#include <chrono>
#include <exception>
#include <new>
#include <stdexcept>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "kel_codegen/exchange/LoweringProgress.h"
#include "kel_codegen/exchange/LoweringStages.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_codegen/exchange/ValidateExchangeSchedule.h"
#include "kel_codegen/exchange/reuse/ExchangeScheduleCache.h"
#include "kel_exchange/diagnostic/PlanProgramDiagnostic.h"
#include "kel_runtime/Try.h"
#include "kel_tests/PhaseReport.h"
#include "ReportOutput.h"

namespace kel_tests {

namespace ex = kel_codegen::exchange;

namespace {

using Clock = std::chrono::steady_clock;


// A run's result and the problem it actually scheduled: the given one for a
// direct run, the cache's copy (with the chosen widths) for a cached run.
struct Lowered {
  ex::ExchangeRun run;
  std::optional<ex::ExchangeScheduleProblem> cached_problem;

  const ex::ExchangeScheduleProblem& scheduled(const ex::ExchangeScheduleProblem& given) const {
    return cached_problem ? *cached_problem : given;
  }
};

std::expected<Lowered, ErrorChain> cached_run(ex::reuse::ExchangeScheduleCache& cache, std::uint16_t tile_count,
                                              const ex::ExchangeScheduleProblem& problem) {
  auto cached = cache.schedule_problem(tile_count, problem);
  if (!cached) return std::unexpected(ErrorChain(std::move(cached).error()));
  return Lowered{std::move(cached->run), std::move(cached->problem)};
}

// One run as the options define it; emptying the cache belongs to the run.
std::expected<Lowered, ErrorChain> lower(const Arguments& args, const ex::ScheduleSearchOptions& search,
                                         ex::reuse::ExchangeScheduleCache& cache, std::uint16_t tile_count,
                                         const ex::ExchangeScheduleProblem& problem) {
  if (args.select_widths) {
    if (!args.replay_cache) cache.clear();
    return cached_run(cache, tile_count, problem);
  }
  auto run = ex::schedule_exchange_problem(tile_count, problem, search);
  if (!run) return std::unexpected(ErrorChain(std::move(run).error()));
  return Lowered{std::move(*run), std::nullopt};
}

std::expected<void, ErrorChain> validate(std::uint16_t tile_count, const ex::ExchangeScheduleProblem& problem,
                                         const ex::ExchangeRun& run) {
  ex::LoweringProgress::enter(ex::ProgressStage::Validation);
  auto valid = ex::validate_exchange_schedule(tile_count, problem, run.physical);
  if (!valid) return std::unexpected(ErrorChain(std::move(valid).error()));
  return {};
}

std::expected<void, ErrorChain> dump_tile(std::size_t tile, const ex::PhysicalExchangePhase& physical,
                                          std::FILE* out) {
  if (tile >= physical.programs.size() || tile >= physical.activities.size())
    return std::unexpected(ErrorChain(fmt::format("logical tile {} is out of range", tile)));
  for (const ex::ExchangeActivity& a : physical.activities[tile])
    TRY(write_output(out, fmt::format("phase={} logicalTile={} transfer={} {} cycles={}..{} memoryEnd={} "
                                      "address=0x{:x} words={}\n",
                                      physical.phase, tile, a.transfer, activity_kind_name(a.kind), a.start, a.end,
                                      a.memory_end, a.address, a.words)));
  auto decoded = kel_exchange::diagnostic::diagnose_plan_program(
      std::span<const std::uint32_t>(physical.programs[tile]));
  // An exchange-layer failure, kept as such (its text unchanged).
  if (!decoded) return std::unexpected(ErrorChain(ex::ExchangeLoweringError(decoded.error())));
  return write_output(out, fmt::format("phase={} logicalTile={}\n{}\n", physical.phase, tile, decoded->render()));
}

}  // namespace

std::expected<ex::ExchangeScheduleProblem, ErrorChain> relocate_problem(const ex::ExchangeScheduleProblem& problem,
                                                                        std::uint32_t bytes) {
  ex::ExchangeScheduleProblem moved = problem;
  const auto shift = [&](std::uint32_t& address) {
    if (address > 0xFFFFFFFFu - bytes) return false;
    address += bytes;
    return true;
  };
  for (auto& transfer : moved.transfers) {
    for (auto& address : transfer.source_addresses)
      if (!shift(address)) return std::unexpected(ErrorChain("relocated address overflow"));
    for (auto& destination : transfer.destinations)
      if (!shift(destination.address)) return std::unexpected(ErrorChain("relocated address overflow"));
  }
  return moved;
}

namespace {

std::expected<void, ErrorChain> run_phase_unguarded(const Arguments& args, std::uint16_t tile_count,
                                                    const ex::ExchangeScheduleProblem& selected,
                                                    const ex::ScheduleSearchOptions& search, std::FILE* out,
                                                    RunObserver& observer) {
  ex::reuse::ExchangeScheduleCache cache;
  if (args.replay_cache) {
    // Fills the cache with the unrelocated phase's recipe, even when the timed
    // runs are direct.
    observer.run_starting(RunKind::CacheFill, 0, 1);
    auto populated = cached_run(cache, tile_count, selected);
    if (!populated) return std::unexpected(std::move(populated).error());
    if (auto valid = validate(tile_count, populated->scheduled(selected), populated->run); !valid) return valid;
  }

  std::optional<ex::ExchangeScheduleProblem> relocated;
  if (args.relocate_by != 0) {
    auto moved = relocate_problem(selected, args.relocate_by);
    if (!moved) return std::unexpected(std::move(moved).error());
    relocated = std::move(*moved);
  }
  const ex::ExchangeScheduleProblem& problem = relocated ? *relocated : selected;

  for (std::size_t i = 0; i < args.warmup; ++i) {
    observer.run_starting(RunKind::Warmup, i, args.warmup);
    auto lowered = lower(args, search, cache, tile_count, problem);
    if (!lowered) return std::unexpected(std::move(lowered).error());
    if (auto valid = validate(tile_count, lowered->scheduled(problem), lowered->run); !valid) return valid;
  }

  // Samples are reserved up front so that no allocation falls inside a
  // measurement; a count beyond what the machine holds is an error, not a crash.
  std::vector<Sample> schedule_samples, validation_samples;
  try {
    schedule_samples.reserve(args.iterations);
    validation_samples.reserve(args.iterations);
  } catch (const std::exception&) {
    return std::unexpected(
        ErrorChain(fmt::format("--iterations {} needs more memory for timing samples than is available",
                               args.iterations)));
  }
  std::optional<ex::PhysicalExchangePhase> reference;
  std::optional<Lowered> last;
  ex::LoweringStageTimes stages;
  for (std::size_t i = 0; i < args.iterations; ++i) {
    observer.run_starting(RunKind::Timed, i, args.iterations);
    std::optional<ex::ScopedLoweringStageSink> stage_sink;
    if (!reference && observer.wants_stage_times()) stage_sink.emplace(stages);
    // Only the last run's figures are printed: the one before goes before
    // this run allocates, so that runs do not stack up in memory.
    last.reset();
    const auto run_started = Clock::now();
    auto lowered = lower(args, search, cache, tile_count, problem);
    const auto run_finished = Clock::now();
    stage_sink.reset();
    if (!lowered) return std::unexpected(std::move(lowered).error());
    schedule_samples.push_back(run_finished - run_started);

    const auto validation_started = Clock::now();
    auto valid = validate(tile_count, lowered->scheduled(problem), lowered->run);
    const auto validation_finished = Clock::now();
    if (!valid) return valid;
    validation_samples.push_back(validation_finished - validation_started);

    if (!reference) {
      reference = lowered->run.physical;
      if (auto seen = observer.first_timed_run(lowered->scheduled(problem), lowered->run, stages); !seen) return seen;
      if (args.dump_tile) {
        observer.before_output();
        if (auto dumped = dump_tile(*args.dump_tile, lowered->run.physical, out); !dumped) return dumped;
      }
    } else if (lowered->run.physical != *reference) {
      return std::unexpected(
          ErrorChain(fmt::format("phase {} scheduler/codegen output changed between identical runs", problem.phase)));
    }
    last = std::move(*lowered);
  }
  const std::vector<Sample> schedule_in_order = schedule_samples, validation_in_order = validation_samples;
  const PhaseFigures figures = phase_figures(last->scheduled(problem), last->run, schedule_samples, validation_samples);
  observer.phase_finished(figures, schedule_in_order, validation_in_order);
  observer.before_output();
  TRY(write_output(out, phase_line(figures) + "\n"));
  return flush_output(out);
}

}  // namespace

std::expected<void, ErrorChain> run_phase(const Arguments& args, std::uint16_t tile_count,
                                          const ex::ExchangeScheduleProblem& selected,
                                          const ex::ScheduleSearchOptions& search, std::FILE* out,
                                          RunObserver& observer) {
  // An allocation failure anywhere in the phase unwinds to here, releasing
  // the phase's memory on the way, so it can still be reported; the lines of
  // earlier phases are already out.
  try {
    return run_phase_unguarded(args, tile_count, selected, search, out, observer);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::unexpected(ErrorChain(fmt::format("out of memory while running phase {}", selected.phase)));
}

}  // namespace kel_tests
