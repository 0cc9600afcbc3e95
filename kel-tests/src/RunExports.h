// The optional exports of a run behind one observer: the results document
// (--export-json), the trace (--export-trace) and the progress line. Their
// files are created before any work, so an unwritable path fails at once.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "ExportFile.h"
#include "ResultsDocument.h"
#include "TraceWriter.h"
#include "kel_tests/Arguments.h"
#include "kel_tests/ErrorChain.h"
#include "kel_tests/ProgressLine.h"
#include "kel_tests/RunObserver.h"

namespace kel_tests {

class RunExports final : public RunObserver {
 public:
  /// Creates the export files `args` asks for; `args` must outlive the result.
  [[nodiscard]] static std::expected<std::unique_ptr<RunExports>, ErrorChain> open(const Arguments& args);

  /// Ends the run whose outcome is `result`: erases the progress line, writes
  /// the results document (also for a failed run, with its error chain) and
  /// puts the trace in place (only after a successful run). Returns `result`,
  /// or the export's own error when the run succeeded but an export failed.
  [[nodiscard]] std::expected<void, ErrorChain> finish(std::expected<void, ErrorChain> result);

  void benchmark_loaded(const LoadedBenchmark& loaded) override;
  void phase_started(std::size_t position, std::size_t count, std::uint32_t phase, std::uint16_t tile_count) override;
  void run_starting(RunKind kind, std::size_t index, std::size_t count) override;
  bool wants_stage_times() const override { return document_.has_value() || trace_.has_value(); }
  [[nodiscard]] std::expected<void, ErrorChain> first_timed_run(
      const kel_codegen::exchange::ExchangeScheduleProblem& scheduled, const kel_codegen::exchange::ExchangeRun& run,
      const kel_codegen::exchange::LoweringStageTimes& stages) override;
  void phase_finished(const PhaseFigures& figures, std::span<const Sample> schedule_samples,
                      std::span<const Sample> validation_samples) override;
  void before_output() override;
  void run_finished(double total_ms) override;

 private:
  explicit RunExports(const Arguments& args) : args_(&args) {}

  const Arguments* args_;
  std::optional<ResultsDocument> document_;
  std::optional<ExportFile> document_file_;
  std::optional<TraceWriter> trace_;
  std::unique_ptr<ProgressLine> progress_;  ///< only when standard error is a terminal
  std::size_t position_ = 0;
  std::uint16_t tile_count_ = 0;
  PhaseResult pending_;  ///< the current phase's entry until its line is out
};

}  // namespace kel_tests
