// The results document of one run (format "exchange_schedule_bench.results",
// version 1): command line, host, snapshot, options, one entry per completed
// phase with every figure of its line, every sample, the stage times of its
// first timed run and the memory bound, then the total, the peak memory, the
// exit status and the error chain. Invariant: the figures of a phase entry are
// the ones its phase line prints, before rounding; durations are written at the
// nanosecond they were measured with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kel_codegen/exchange/LoweringStages.h"
#include "kel_codegen/exchange/ScheduleSearch.h"
#include "kel_codegen/exchange/ScheduleLowerBound.h"
#include "kel_tests/Arguments.h"
#include "kel_tests/ErrorChain.h"
#include "kel_tests/PhaseReport.h"

namespace kel_tests {

inline constexpr const char* kResultsFormat = "exchange_schedule_bench.results";
inline constexpr int kResultsFormatVersion = 1;

struct PhaseResult {
  PhaseFigures figures;
  std::vector<Sample> schedule_samples;    ///< run order
  std::vector<Sample> validation_samples;  ///< run order
  kel_codegen::exchange::LoweringStageTimes stages;
  std::uint32_t memory_lower_bound = 0;
  /// What the search spent and found, when the run searched.
  std::optional<kel_codegen::exchange::ScheduleSearchReport> search;
  /// Absent when a transfer's route cannot be built.
  std::optional<kel_codegen::exchange::ScheduleLowerBound> schedule_lower_bound;
};

class ResultsDocument {
 public:
  /// Starts the document now, for the run `args` describes.
  explicit ResultsDocument(const Arguments& args);

  /// The loaded snapshot's tile count and number of selected phases.
  void snapshot_loaded(std::uint16_t tiles, std::size_t selected_phases);
  void add_phase(PhaseResult phase) { phases_.push_back(std::move(phase)); }
  void set_total(double total_ms) { total_ms_ = total_ms; }

  /// The whole document, ending in a newline; `error` is null on success.
  std::string render(int exit_status, const ErrorChain* error) const;

 private:
  const Arguments* args_;
  std::chrono::system_clock::time_point started_;
  std::optional<std::uint16_t> tiles_;
  std::optional<std::size_t> selected_phases_;
  std::vector<PhaseResult> phases_;
  std::optional<double> total_ms_;
};

}  // namespace kel_tests
