// Forwarding of the loop's events to the exports that are switched on.
#include "RunExports.h"

#include "kel_codegen/exchange/MemoryLowerBound.h"
#include "kel_codegen/exchange/PendingTransfer.h"
#include "kel_codegen/exchange/ScheduleLowerBound.h"
#include "kel_tests/StartUp.h"

namespace kel_tests {

namespace ex = kel_codegen::exchange;

// The files are created here, before any phase runs, and the document takes its start time now. If
// creating either file fails, that error is returned and the object built so far is dropped.
std::expected<std::unique_ptr<RunExports>, ErrorChain> RunExports::open(const Arguments& args) {
  std::unique_ptr<RunExports> exports(new RunExports(args));
  if (args.export_json) {
    auto file = ExportFile::create(*args.export_json);
    if (!file) return std::unexpected(std::move(file).error());
    exports->document_file_.emplace(std::move(*file));
    exports->document_.emplace(args);
  }
  if (args.export_trace) {
    auto file = ExportFile::create(*args.export_trace);
    if (!file) return std::unexpected(std::move(file).error());
    exports->trace_.emplace(std::move(*file));
  }
  // This may be null, and every use below checks it first.
  exports->progress_ = ProgressLine::for_standard_error();
  return exports;
}

void RunExports::benchmark_loaded(const LoadedBenchmark& loaded) {
  if (document_) document_->snapshot_loaded(loaded.snapshot.tile_count, loaded.selected.size());
  if (progress_) progress_->set_phase_count(loaded.selected.size());
}

// Resetting pending_ means a new phase never inherits the previous phase's stage times or bounds.
void RunExports::phase_started(std::size_t position, std::size_t count, std::uint32_t phase,
                               std::uint16_t tile_count) {
  position_ = position;
  tile_count_ = tile_count;
  pending_ = PhaseResult{};
  if (progress_) {
    progress_->set_phase_count(count);
    progress_->phase_started(position, phase);
  }
}

void RunExports::run_starting(RunKind kind, std::size_t index, std::size_t count) {
  if (progress_) progress_->run_starting(kind, index, count);
}

std::expected<void, ErrorChain> RunExports::first_timed_run(const ex::ExchangeScheduleProblem& scheduled,
                                                            const ex::ExchangeRun& run,
                                                            const ex::LoweringStageTimes& stages) {
  // With neither export on, no bound is computed at all.
  if (!document_ && !trace_) return {};
  // The scheduled problem converted before, so this cannot fail in practice.
  auto pending = ex::pending_from_problem(scheduled, tile_count_);
  if (!pending) return std::unexpected(ErrorChain(std::move(pending).error()));
  pending_.stages = stages;
  pending_.search = run.search;
  // The memory bound is always stored, while the schedule bound is stored only when both the
  // context and the bound succeed.
  pending_.memory_lower_bound = ex::memory_element_lower_bound(*pending, tile_count_);
  // The scheduler built the same context, so neither step fails in practice;
  // a failure leaves the bound out rather than the phase.
  if (auto context = ex::PhaseContext::create(*pending, tile_count_))
    if (auto bound = ex::schedule_lower_bound(*context)) pending_.schedule_lower_bound = *bound;
  // The trace gets this phase's entry now, while the document waits for phase_finished to add the
  // figures and samples.
  if (trace_)
    return trace_->write_phase(position_, scheduled, run, stages, pending_.memory_lower_bound,
                               pending_.schedule_lower_bound);
  return {};
}

void RunExports::phase_finished(const PhaseFigures& figures, std::span<const Sample> schedule_samples,
                                std::span<const Sample> validation_samples) {
  // The entry is moved into the document and pending_ is cleared for the next phase. Without a
  // document, the samples are not copied.
  if (!document_) return;
  pending_.figures = figures;
  pending_.schedule_samples.assign(schedule_samples.begin(), schedule_samples.end());
  pending_.validation_samples.assign(validation_samples.begin(), validation_samples.end());
  document_->add_phase(std::move(pending_));
  pending_ = PhaseResult{};
}

void RunExports::before_output() {
  if (progress_) progress_->erase();
}

void RunExports::run_finished(double total_ms) {
  if (document_) document_->set_total(total_ms);
}

std::expected<void, ErrorChain> RunExports::finish(std::expected<void, ErrorChain> result) {
  // The progress line is erased before anything else so that it is not left on the terminal.
  if (progress_) progress_->erase();
  std::optional<ErrorChain> export_error;
  // The trace is kept only after a successful run and discarded after a failed one.
  if (trace_) {
    if (!result) {
      trace_->discard();
    } else if (auto committed = trace_->commit(); !committed) {
      export_error = std::move(committed).error();
    }
  }
  if (document_) {
    // The run's own error takes precedence over an export error, and either one makes the
    // document's exit status 1. For example, a successful run whose trace commit fails is recorded
    // with status 1 and the trace's error, and finish returns that error.
    const ErrorChain* error = !result ? &result.error() : export_error ? &*export_error : nullptr;
    const std::string text = document_->render(error != nullptr ? 1 : 0, error);
    // A short write leaves the stream's error flag set, which commit reports.
    std::fwrite(text.data(), 1, text.size(), document_file_->stream());
    // A document commit error is kept only when no earlier export error was recorded.
    if (auto written = document_file_->commit(); !written && !export_error) export_error = std::move(written).error();
  }
  if (!result) return result;
  if (export_error) return std::unexpected(std::move(*export_error));
  return {};
}

}  // namespace kel_tests
