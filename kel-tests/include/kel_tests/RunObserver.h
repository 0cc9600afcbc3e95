// What the benchmark loop tells the optional exports (results document,
// trace, progress line) as a run goes on. Every hook defaults to doing
// nothing, so a run without exports behaves exactly as before; hooks are
// called outside the timed samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/LoweringStages.h"
#include "kel_codegen/exchange/PhysicalExchangePhase.h"
#include "kel_tests/ErrorChain.h"
#include "kel_tests/PhaseReport.h"

namespace kel_tests {

struct LoadedBenchmark;

enum class RunKind { CacheFill, Warmup, Timed };

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  /// The snapshot is loaded and its phases selected; the header is out.
  virtual void benchmark_loaded(const LoadedBenchmark& /*loaded*/) {}

  /// Phase `position` (from 0) of `count` selected phases starts.
  virtual void phase_started(std::size_t /*position*/, std::size_t /*count*/, std::uint32_t /*phase*/,
                             std::uint16_t /*tile_count*/) {}

  /// Run `index` (from 0) of `count` runs of this kind is about to start.
  virtual void run_starting(RunKind /*kind*/, std::size_t /*index*/, std::size_t /*count*/) {}

  /// Whether the first timed run of each phase should time its stages.
  virtual bool wants_stage_times() const { return false; }

  /// The first timed run of the phase, validated, with its stage times.
  [[nodiscard]] virtual std::expected<void, ErrorChain> first_timed_run(
      const kel_codegen::exchange::ExchangeScheduleProblem& /*scheduled*/,
      const kel_codegen::exchange::ExchangeRun& /*run*/, const kel_codegen::exchange::LoweringStageTimes& /*stages*/) {
    return {};
  }

  /// The phase is complete: its figures and its samples in run order.
  virtual void phase_finished(const PhaseFigures& /*figures*/, std::span<const Sample> /*schedule_samples*/,
                              std::span<const Sample> /*validation_samples*/) {}

  /// Something is about to be written to standard output.
  virtual void before_output() {}

  /// The last phase is done and `totalMs` is `total_ms`.
  virtual void run_finished(double /*total_ms*/) {}

  /// An observer that does nothing.
  static RunObserver& none();
};

}  // namespace kel_tests
