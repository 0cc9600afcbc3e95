// Judging paired cases on constructed results: which cases can be tested, the
// Holm correction across them, the outcome when nothing could be tested, the
// output fields that changed with their values, and failed runs.
#include "kel_tests/ResultComparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kel_tests::compare_results;
using kel_tests::ComparisonOptions;
using kel_tests::Outcome;
using kel_tests::OutputDifference;
using kel_tests::PhaseResult;
using kel_tests::ResultsFile;
using kel_tests::Verdict;

// n samples around `level`, spread by 0.01 each.
std::vector<double> around(double level, std::size_t n) {
  // Each sample is 0.01 above the last, so around(10.0, 3) gives 10.00, 10.01, 10.02: no two
  // samples tie, and with fewer than 200 samples every one stays below level + 2.
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(level + 0.01 * static_cast<double>(i));
  return out;
}

// Every phase built here has the same key apart from the phase id, so a base phase and a new phase
// with one id fall into one case. Horizon, row words and fingerprint take defaults that match on
// both sides, so an output difference appears only where a test passes other values.
PhaseResult phase(std::uint32_t id, std::vector<double> samples, std::uint32_t horizon = 100,
                  std::uint64_t row_words = 1234, std::string fingerprint = "00000000000000aa") {
  PhaseResult p;
  p.key = {"0123456789abcdef", id, false, false, false, 0};
  p.horizon_cycles = horizon;
  p.row_words = row_words;
  p.row_fingerprint = std::move(fingerprint);
  p.schedule_codegen_ms = std::move(samples);
  return p;
}

// A non-zero exit status also gets a one-message error chain, so a failed file carries both.
ResultsFile file(std::string path, std::vector<PhaseResult> phases, std::int64_t exit_status = 0) {
  ResultsFile f;
  f.path = std::move(path);
  f.snapshot_path = "snap.json";
  f.phases = std::move(phases);
  f.exit_status = exit_status;
  if (exit_status != 0) f.error = {"phase 9 failed"};
  return f;
}

struct Sides {
  std::vector<std::vector<double>> base, next;  ///< samples of phases 0, 1, ...
};

// Each side's phases go into a single results file, so each phase id is one case with one run a
// side; a comparison that returns an error is reported with its message.
kel_tests::Comparison compare(const Sides& sides, const ComparisonOptions& options = {}) {
  std::vector<PhaseResult> base, next;
  for (std::uint32_t i = 0; i < sides.base.size(); ++i) base.push_back(phase(i, sides.base[i]));
  for (std::uint32_t i = 0; i < sides.next.size(); ++i) next.push_back(phase(i, sides.next[i]));
  auto comparison = compare_results({file("base.json", base)}, {file("new.json", next)}, options);
  EXPECT_TRUE(comparison) << comparison.error();
  return *comparison;
}

// Separated samples 20 % apart: as significant as their counts allow.
Sides separated(std::vector<std::pair<std::size_t, std::size_t>> counts) {
  // Each (n, m) pair adds one phase with n base samples from 10.00 upward and m new samples from
  // 12.00 upward. For {4, 4} that is 10.00..10.03 against 12.00..12.03, and with no overlap the
  // counts alone set the p-value.
  Sides sides;
  for (const auto& [n, m] : counts) {
    sides.base.push_back(around(10.0, n));
    sides.next.push_back(around(12.0, m));
  }
  return sides;
}

TEST(ResultComparison, CasesTheirSampleCountsCannotDecideAreUntested) {
  const struct {
    const char* name;
    Sides sides;
    std::vector<Verdict> verdicts;
    Outcome outcome;
  } cases[] = {
      {"1 sample a side", separated({{1, 1}}), {Verdict::Untested}, Outcome::NoVerdict},
      {"3 a side (p >= 0.1)", separated({{3, 3}}), {Verdict::Untested}, Outcome::NoVerdict},
      {"no sample on one side", separated({{0, 5}}), {Verdict::Untested}, Outcome::NoVerdict},
      {"4 a side (p = 0.029)", separated({{4, 4}}), {Verdict::Slower}, Outcome::Fail},
      {"3 against 10 (p = 0.007)", separated({{3, 10}}), {Verdict::Slower}, Outcome::Fail},
      // Holm's first step needs p < 0.025: 4 a side cannot get there in either phase.
      {"4 a side in 2 phases", separated({{4, 4}, {4, 4}}), {Verdict::Untested, Verdict::Untested},
       Outcome::NoVerdict},
      // 5 a side (0.008) passes the first step; then 0.029 < 0.05 passes the second.
      {"5 and 4 a side", separated({{5, 5}, {4, 4}}), {Verdict::Slower, Verdict::Slower}, Outcome::Fail},
      // The untested case is no part of the family the correction spans.
      {"3 and 4 a side", separated({{3, 3}, {4, 4}}), {Verdict::Untested, Verdict::Slower}, Outcome::Fail},
      {"3 a side and unchanged", {{around(10, 3), around(10, 5)}, {around(10, 3), around(10, 5)}},
       {Verdict::Untested, Verdict::Unchanged}, Outcome::Pass},
  };
  for (const auto& c : cases) {
    const auto comparison = compare(c.sides);
    std::vector<Verdict> verdicts;
    for (const auto& k : comparison.cases) {
      verdicts.push_back(k.verdict);
      // too_few_samples and the Untested verdict must agree case by case, in both directions.
      EXPECT_EQ(k.too_few_samples, k.verdict == Verdict::Untested) << c.name;
      // A Holm p-value exists exactly for the tested cases, since untested ones are left out of
      // the family the correction spans.
      EXPECT_EQ(k.holm_p_value.has_value(), k.verdict != Verdict::Untested) << c.name;
    }
    EXPECT_EQ(verdicts, c.verdicts) << c.name;
    // In these cases NoVerdict appears only where every case is untested; the last case shows that
    // an untested case beside a tested, unchanged one still gives Pass.
    EXPECT_EQ(comparison.outcome(), c.outcome) << c.name;
    // Every case is either tested or untested, so the two counts add up to the number of cases.
    EXPECT_EQ(comparison.tested() + comparison.count(Verdict::Untested), comparison.cases.size()) << c.name;
  }
}

TEST(ResultComparison, TheHolmCorrectedPValueDecidesSignificance) {
  // 39 phases of 10 samples a side, equal but for phase 7, whose median moves
  // 5.6 % or more (base 10.00 .. 10.09).
  const auto base = around(10.0, 10);
  const struct {
    const char* name;
    std::vector<double> phase7;
    Verdict verdict;
    Outcome outcome;
  } cases[] = {
      // p = 0.0021 alone would be significant; Holm over 39 makes it 0.081.
      {"a shift one phase of 39 shows by chance", {10.045, 10.065, 10.075, 10.085, 10.6, 10.7, 10.8, 10.9, 11.0, 11.1},
       Verdict::Unchanged, Outcome::Pass},
      // p = 0.000022, Holm p = 0.00084.
      {"a shift the correction keeps", {10.085, 10.095, 10.6, 10.7, 10.8, 10.9, 11.0, 11.1, 11.2, 11.3},
       Verdict::Slower, Outcome::Fail},
      {"fully separated", around(12.0, 10), Verdict::Slower, Outcome::Fail},
  };
  for (const auto& c : cases) {
    // Both sides start from the same 39 copies of base, so every phase but 7 compares identical
    // samples; only the new side of phase 7 is replaced.
    Sides sides{std::vector<std::vector<double>>(39, base), std::vector<std::vector<double>>(39, base)};
    sides.next[7] = c.phase7;
    const auto comparison = compare(sides);
    // Phases pair by id, so 39 phases a side give 39 cases.
    ASSERT_EQ(comparison.cases.size(), 39u);
    const auto& k = comparison.cases[7];
    // Cases follow phase ids, so index 7 is phase 7.
    ASSERT_EQ(k.key.phase, 7u);
    // Ten samples a side is enough to be tested, so a Holm p-value must be present.
    ASSERT_TRUE(k.holm_p_value) << c.name;
    // Every other phase has p = 1, so phase 7 heads the step-down: 39 times its p.
    EXPECT_NEAR(*k.holm_p_value, std::min(1.0, 39 * k.test.p_value), 1e-12) << c.name;
    // The raw p-value is printed on failure, because the expected verdict depends on 39 times it
    // falling on one side of 0.05 or the other.
    EXPECT_EQ(k.verdict, c.verdict) << c.name << " p=" << k.test.p_value;
    EXPECT_EQ(comparison.outcome(), c.outcome) << c.name;
    // All 39 cases count as tested, including the 38 with identical samples on both sides.
    EXPECT_EQ(comparison.tested(), 39u);
  }
}

TEST(ResultComparison, ChangedOutputNamesEachFieldWithItsValues) {
  const auto samples = around(10.0, 5);
  const struct {
    const char* name;
    std::vector<PhaseResult> base, next;
    std::vector<OutputDifference> differences;
  } cases[] = {
      {"same", {phase(1, samples)}, {phase(1, samples)}, {}},
      {"horizon", {phase(1, samples)}, {phase(1, samples, 99)}, {{"horizonCycles", {"100"}, {"99"}}}},
      {"row words and fingerprint",
       {phase(1, samples)},
       {phase(1, samples, 100, 1240, "00000000000000ab")},
       {{"rowWords", {"1234"}, {"1240"}}, {"rowFingerprint", {"00000000000000aa"}, {"00000000000000ab"}}}},
      // Repeated runs of one side that disagree with each other are a change too.
      {"two base runs disagree",
       {phase(1, samples), phase(1, samples, 101)},
       {phase(1, samples)},
       {{"horizonCycles", {"100", "101"}, {"100"}}}},
  };
  for (const auto& c : cases) {
    // Each entry its own results file, as repeated runs are.
    std::vector<ResultsFile> base, next;
    // Each listed PhaseResult becomes a separate file, so two base entries for phase 1 are two
    // runs of one case, not two phases.
    for (const auto& p : c.base) base.push_back(file("base.json", {p}));
    for (const auto& p : c.next) next.push_back(file("new.json", {p}));
    const auto comparison = compare_results(base, next, {});
    ASSERT_TRUE(comparison) << comparison.error();
    // All runs of phase 1 pool into one case, however many files hold them.
    ASSERT_EQ(comparison->cases.size(), 1u);
    // A difference holds the field name as the results document spells it, then the base values
    // and the new values as strings. In "two base runs disagree" the base side lists both 100 and
    // 101.
    EXPECT_EQ(comparison->cases[0].output_differences, c.differences) << c.name;
    EXPECT_EQ(comparison->cases[0].output_changed(), !c.differences.empty()) << c.name;
    // The samples are identical on both sides, so timing is unchanged and the outcome turns on the
    // output alone: any difference fails.
    EXPECT_EQ(comparison->outcome(), c.differences.empty() ? Outcome::Pass : Outcome::Fail) << c.name;
  }
}

TEST(ResultComparison, AFailedRunFailsTheComparisonUnlessAllowed) {
  const auto samples = around(10.0, 5);
  const struct {
    std::int64_t base_status, new_status;
    bool allow;
    Outcome outcome;
  } cases[] = {
      {0, 0, false, Outcome::Pass}, {1, 0, false, Outcome::Fail}, {0, 1, false, Outcome::Fail},
      {1, 1, false, Outcome::Fail}, {1, 0, true, Outcome::Pass},  {0, 1, true, Outcome::Pass},
  };
  for (const auto& c : cases) {
    // Only allow_failed is set; the other options keep their defaults.
    const auto comparison = compare_results({file("base.json", {phase(1, samples)}, c.base_status)},
                                            {file("new.json", {phase(1, samples)}, c.new_status)},
                                            {.allow_failed = c.allow});
    ASSERT_TRUE(comparison);
    // Each side with a non-zero exit status contributes one failed run, so {1, 1} yields two.
    EXPECT_EQ(comparison->failed_runs.size(), static_cast<std::size_t>((c.base_status != 0) + (c.new_status != 0)));
    // With allow_failed a failed run no longer fails the comparison: {1, 0, true} and {0, 1, true}
    // pass on their unchanged samples.
    EXPECT_EQ(comparison->outcome(), c.outcome) << c.base_status << c.new_status << c.allow;
  }
  // Nothing tested and a failed run: the failure decides.
  const auto untested = compare_results({file("base.json", {phase(1, {1.0})}, 1)},
                                        {file("new.json", {phase(1, {1.0})})}, {});
  ASSERT_TRUE(untested);
  // One sample a side leaves the case untested, which without the failed run would give NoVerdict,
  // as in the first test.
  EXPECT_EQ(untested->outcome(), Outcome::Fail);
}

TEST(ResultComparison, OutcomesAndTheirExitStatuses) {
  EXPECT_STREQ(kel_tests::outcome_name(Outcome::Pass), "PASS");
  EXPECT_STREQ(kel_tests::outcome_name(Outcome::Fail), "FAIL");
  EXPECT_STREQ(kel_tests::outcome_name(Outcome::NoVerdict), "NO VERDICT");
  EXPECT_EQ(kel_tests::outcome_exit_status(Outcome::Pass), 0);
  EXPECT_EQ(kel_tests::outcome_exit_status(Outcome::Fail), 1);
  // NoVerdict exits with 3, not 1, so a caller can tell a comparison that could not decide from
  // one that failed.
  EXPECT_EQ(kel_tests::outcome_exit_status(Outcome::NoVerdict), 3);
}

}  // namespace
