// The figures printed for a phase: sample statistics with the exact
// percentile rule, the row fingerprint and the phase line.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/PhysicalExchangePhase.h"

namespace kel_tests {

using Sample = std::chrono::nanoseconds;

/// The name of an activity kind in report lines and traces: "Send",
/// "Receive" or "PartnerBusy".
const char* activity_kind_name(kel_codegen::exchange::ExchangeActivityKind kind);

/// Milliseconds of a duration, as a double.
double milliseconds(Sample duration);

/// The sample at index k - 1 of the sorted samples, with k = ceil(n p / 100)
/// clamped to 1..n. `sorted` must not be empty.
Sample percentile(std::span<const Sample> sorted, unsigned p);

/// SipHash-1-3 (zero key) over the program count and each program's word
/// count and words, all little-endian.
std::uint64_t row_fingerprint(const std::vector<std::vector<std::uint32_t>>& programs);

/// Every figure of a phase line, from the last run, its scheduled problem and
/// the samples.
struct PhaseFigures {
  std::uint32_t phase = 0;
  std::size_t transfers = 0;
  std::size_t destinations = 0;
  std::uint32_t initial_horizon = 0;
  std::uint32_t horizon = 0;
  std::uint32_t endpoint_lower_bound = 0;
  std::uint32_t lower_bound_gap = 0;
  std::size_t neighborhood_improvements = 0;
  std::size_t row_words = 0;
  std::size_t maximum_row_words = 0;
  double schedule_min_ms = 0, schedule_median_ms = 0, schedule_p95_ms = 0, schedule_max_ms = 0;
  double validation_median_ms = 0;
  bool reused = false;
  std::uint64_t row_fingerprint = 0;
};

/// The figures of a phase. Sorts the samples, which must not be empty.
PhaseFigures phase_figures(const kel_codegen::exchange::ExchangeScheduleProblem& problem,
                           const kel_codegen::exchange::ExchangeRun& run, std::vector<Sample>& schedule_samples,
                           std::vector<Sample>& validation_samples);

/// The phase line of `figures`, without its newline.
std::string phase_line(const PhaseFigures& figures);

/// The phase line, without its newline. Sorts the samples.
std::string phase_line(const kel_codegen::exchange::ExchangeScheduleProblem& problem,
                       const kel_codegen::exchange::ExchangeRun& run, std::vector<Sample>& schedule_samples,
                       std::vector<Sample>& validation_samples);

}  // namespace kel_tests
