// Pairs the phase results of two sets of runs case by case and judges each:
// a case is slower or faster only when the Mann-Whitney p-value of its
// scheduleCodegen samples is below alpha and its median moved by more than the
// threshold; its output changed when horizon, row words or fingerprint differ.
// Entries of one side with the same case (repeated runs) pool their samples.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kel_tests/MannWhitney.h"
#include "kel_tests/ResultsFile.h"

namespace kel_tests {

struct ComparisonOptions {
  double alpha = 0.05;
  double threshold_percent = 5.0;
};

enum class Verdict { Faster, Slower, Unchanged };

const char* verdict_name(Verdict verdict);

struct CaseSide {
  std::size_t samples = 0;
  std::optional<double> median_ms;  ///< none without samples
};

struct CaseComparison {
  ResultCaseKey key;
  std::string snapshot_path;  ///< as the NEW side recorded it
  CaseSide base;
  CaseSide next;
  std::optional<double> change_percent;  ///< of the median; none when BASE's is missing or 0
  MannWhitneyResult test;
  Verdict verdict = Verdict::Unchanged;
  bool too_few_samples = false;  ///< the sample counts cannot reach p < alpha
  bool output_changed = false;
};

struct UnpairedCase {
  ResultCaseKey key;
  std::string snapshot_path;
  std::string file;  ///< the first results file holding it
};

struct Comparison {
  std::vector<CaseComparison> cases;  ///< by snapshot path, then case key
  std::vector<UnpairedCase> only_base;
  std::vector<UnpairedCase> only_new;
  std::vector<std::string> failed_runs;  ///< "FILE: exit status N: message" of runs that recorded an error

  std::size_t count(Verdict verdict) const;
  std::size_t output_changes() const;
  /// Nothing significantly slower beyond the threshold, and no output changed.
  bool passed() const { return count(Verdict::Slower) == 0 && output_changes() == 0; }
};

/// The median by the benchmark's percentile rule (the sample of rank
/// ceil(n / 2)), so it equals the run's scheduleCodegenMedianMs.
std::optional<double> median(std::vector<double> samples);

/// Compares NEW with BASE. The error (nothing pairs) is a message for the
/// caller to wrap with the names of the inputs.
[[nodiscard]] std::expected<Comparison, std::string> compare_results(const std::vector<ResultsFile>& base,
                                                                     const std::vector<ResultsFile>& next,
                                                                     const ComparisonOptions& options);

}  // namespace kel_tests
