// Pairs the phase results of two sets of runs case by case and judges each:
// a case is slower or faster only when the Mann-Whitney p-value of its
// scheduleCodegen samples, Holm-corrected over every case tested, is below
// alpha and its median moved by more than the threshold; a case whose sample
// counts cannot reach that is untested, never "unchanged". Its output changed
// when horizon, row words or fingerprint differ. Entries of one side with the
// same case (repeated runs) pool their samples.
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
  bool allow_failed = false;  ///< a failed run on either side does not fail the comparison
};

enum class Verdict { Faster, Slower, Unchanged, Untested };

const char* verdict_name(Verdict verdict);

struct CaseSide {
  std::size_t samples = 0;
  std::optional<double> median_ms;  ///< none without samples
};

/// An output figure whose entries of a case disagree: its distinct values on
/// each side, in order of first appearance, as the results documents spell them.
struct OutputDifference {
  std::string field;  ///< "horizonCycles", "rowWords" or "rowFingerprint"
  std::vector<std::string> base;
  std::vector<std::string> next;

  bool operator==(const OutputDifference&) const = default;
};

struct CaseComparison {
  ResultCaseKey key;
  std::string snapshot_path;  ///< as the NEW side recorded it
  CaseSide base;
  CaseSide next;
  std::optional<double> change_percent;  ///< of the median; none when BASE's is missing or 0
  MannWhitneyResult test;
  std::optional<double> holm_p_value;  ///< of the test, corrected over the tested cases; none when untested
  Verdict verdict = Verdict::Unchanged;
  /// The sample counts cannot reach p < alpha; or no tested case's can reach
  /// the first Holm step (alpha / cases tested), so none could be significant.
  bool too_few_samples = false;
  std::vector<OutputDifference> output_differences;  ///< empty when every entry has the same output

  bool output_changed() const { return !output_differences.empty(); }
};

struct UnpairedCase {
  ResultCaseKey key;
  std::string snapshot_path;
  std::string file;  ///< the first results file holding it
};

/// PASS: timings were tested and nothing is slower or changed. FAIL: a case is
/// slower, an output changed, or a run failed (unless allowed). NO VERDICT:
/// otherwise, when no case could be tested.
enum class Outcome { Pass, Fail, NoVerdict };

/// "PASS", "FAIL" or "NO VERDICT".
const char* outcome_name(Outcome outcome);

/// Exit status of an outcome: 0, 1 or 3 (2 is a usage error or unusable input).
int outcome_exit_status(Outcome outcome);

struct Comparison {
  std::vector<CaseComparison> cases;  ///< by snapshot path, then case key
  std::vector<UnpairedCase> only_base;
  std::vector<UnpairedCase> only_new;
  std::vector<std::string> failed_runs;  ///< "FILE: exit status N: message" of runs that recorded an error
  bool failed_runs_allowed = false;

  std::size_t count(Verdict verdict) const;
  std::size_t tested() const { return cases.size() - count(Verdict::Untested); }
  std::size_t output_changes() const;
  Outcome outcome() const;
  bool passed() const { return outcome() == Outcome::Pass; }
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
