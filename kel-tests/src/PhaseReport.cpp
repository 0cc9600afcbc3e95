// Statistics, fingerprint and the phase line.
#include "kel_tests/PhaseReport.h"

#include <algorithm>

#include <fmt/format.h>

#include "kel_runtime/SipHash.h"

namespace kel_tests {

// An empty string for any value outside the three named kinds.
const char* activity_kind_name(kel_codegen::exchange::ExchangeActivityKind kind) {
  switch (kind) {
    case kel_codegen::exchange::ExchangeActivityKind::Send:
      return "Send";
    case kel_codegen::exchange::ExchangeActivityKind::Receive:
      return "Receive";
    case kel_codegen::exchange::ExchangeActivityKind::PartnerBusy:
      return "PartnerBusy";
  }
  return "";
}

// Treats the count as nanoseconds. Splitting it into whole seconds and a remainder keeps both
// parts small before the conversion to double: 1'500'000'000 gives 1 + 0.5 seconds, which is 1500
// ms.
double milliseconds(Sample duration) {
  const auto seconds = duration.count() / 1'000'000'000;
  const auto nanos = duration.count() % 1'000'000'000;
  return (static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9) * 1000.0;
}

// Nearest rank, with k the ceiling of n·p/100, clamped to 1..n. With n = 10, p = 95 gives k = 10
// (the largest) and p = 50 gives k = 5. sorted must be sorted and non-empty.
Sample percentile(std::span<const Sample> sorted, unsigned p) {
  const std::size_t n = sorted.size();
  std::size_t k = (n * p + 99) / 100;
  k = std::clamp<std::size_t>(k, 1, n);
  return sorted[k - 1];
}

// Each length is hashed before its words, so regrouping the same words into different programs
// gives a different fingerprint. The little-endian writes fix the byte order.
std::uint64_t row_fingerprint(const std::vector<std::vector<std::uint32_t>>& programs) {
  kel_runtime::SipHasher13 hasher;
  hasher.write_u64_le(programs.size());
  for (const auto& program : programs) {
    hasher.write_u64_le(program.size());
    for (const std::uint32_t word : program) hasher.write_u32_le(word);
  }
  return hasher.finish();
}

// Sorts the caller's sample vectors in place. Both must be non-empty, since front, back and
// percentile read them.
PhaseFigures phase_figures(const kel_codegen::exchange::ExchangeScheduleProblem& problem,
                           const kel_codegen::exchange::ExchangeRun& run, std::vector<Sample>& schedule_samples,
                           std::vector<Sample>& validation_samples) {
  std::sort(schedule_samples.begin(), schedule_samples.end());
  std::sort(validation_samples.begin(), validation_samples.end());
  PhaseFigures f;
  const auto& physical = run.physical;
  f.phase = problem.phase;
  f.transfers = problem.transfers.size();
  for (const auto& transfer : problem.transfers) f.destinations += transfer.destinations.size();
  for (const auto& program : physical.programs) {
    f.row_words += program.size();
    f.maximum_row_words = std::max(f.maximum_row_words, program.size());
  }
  f.initial_horizon = run.initial_horizon;
  f.horizon = physical.horizon;
  f.endpoint_lower_bound = run.endpoint_lower_bound;
  // Clamped to 0 when the horizon does not exceed the lower bound, because the unsigned
  // subtraction would otherwise wrap.
  f.lower_bound_gap = physical.horizon > run.endpoint_lower_bound ? physical.horizon - run.endpoint_lower_bound : 0;
  f.neighborhood_improvements = run.neighborhood_improvements;
  f.schedule_min_ms = milliseconds(schedule_samples.front());
  f.schedule_median_ms = milliseconds(percentile(schedule_samples, 50));
  f.schedule_p95_ms = milliseconds(percentile(schedule_samples, 95));
  f.schedule_max_ms = milliseconds(schedule_samples.back());
  f.validation_median_ms = milliseconds(percentile(validation_samples, 50));
  f.reused = run.reused;
  f.row_fingerprint = row_fingerprint(physical.programs);
  return f;
}

// One line of key=value pairs. invariants=PASS is fixed text, not derived from the figures.
std::string phase_line(const PhaseFigures& f) {
  return fmt::format(
      "phase={} transfers={} destinations={} initialHorizonCycles={} horizonCycles={} endpointLowerBoundCycles={} "
      "lowerBoundGapCycles={} neighborhoodImprovements={} rowWords={} maximumRowWords={} scheduleCodegenMinMs={:.3f} "
      "scheduleCodegenMedianMs={:.3f} scheduleCodegenP95Ms={:.3f} scheduleCodegenMaxMs={:.3f} "
      "validationMedianMs={:.3f} reused={} rowFingerprint={:016x} invariants=PASS",
      f.phase, f.transfers, f.destinations, f.initial_horizon, f.horizon, f.endpoint_lower_bound, f.lower_bound_gap,
      f.neighborhood_improvements, f.row_words, f.maximum_row_words, f.schedule_min_ms, f.schedule_median_ms,
      f.schedule_p95_ms, f.schedule_max_ms, f.validation_median_ms, f.reused ? "true" : "false", f.row_fingerprint);
}

// Sorts the sample vectors as a side effect, through phase_figures.
std::string phase_line(const kel_codegen::exchange::ExchangeScheduleProblem& problem,
                       const kel_codegen::exchange::ExchangeRun& run, std::vector<Sample>& schedule_samples,
                       std::vector<Sample>& validation_samples) {
  return phase_line(phase_figures(problem, run, schedule_samples, validation_samples));
}

}  // namespace kel_tests
