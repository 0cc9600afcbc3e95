// Grouping by case in ordered maps keeps every listing deterministic; the
// verdict needs both significance and size, so noise on a large sample set
// does not fail a comparison over a change nobody would act on. Verdicts come
// last, once every case's test is known, since the correction spans them all.
#include "kel_tests/ResultComparison.h"

#include <fmt/format.h>

#include "kel_tests/HolmCorrection.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace kel_tests {

// The trailing return covers values outside the enumerators.
const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Faster:
      return "faster";
    case Verdict::Slower:
      return "slower";
    case Verdict::Unchanged:
      return "unchanged";
    case Verdict::Untested:
      return "untested";
  }
  return "unchanged";
}

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass:
      return "PASS";
    case Outcome::Fail:
      return "FAIL";
    case Outcome::NoVerdict:
      return "NO VERDICT";
  }
  return "FAIL";
}

// Three distinct statuses let a script tell a regression (1) apart from a comparison that tested
// nothing (3).
int outcome_exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass:
      return 0;
    case Outcome::Fail:
      return 1;
    case Outcome::NoVerdict:
      return 3;
  }
  return 1;
}

std::size_t Comparison::count(Verdict verdict) const {
  return static_cast<std::size_t>(
      std::count_if(cases.begin(), cases.end(), [&](const CaseComparison& c) { return c.verdict == verdict; }));
}

std::size_t Comparison::output_changes() const {
  return static_cast<std::size_t>(
      std::count_if(cases.begin(), cases.end(), [](const CaseComparison& c) { return c.output_changed(); }));
}

// Fail takes precedence over everything: any slower case, any output change, or a failed run that
// was not allowed. Otherwise the result is NoVerdict when tested() is zero, and Pass when it is
// not.
Outcome Comparison::outcome() const {
  const bool failed = !failed_runs.empty() && !failed_runs_allowed;
  if (count(Verdict::Slower) > 0 || output_changes() > 0 || failed) return Outcome::Fail;
  return tested() == 0 ? Outcome::NoVerdict : Outcome::Pass;
}

// Takes samples by value so sorting leaves the caller's data alone. For even counts this is the
// lower middle: 4 samples give index (5)/2-1 = 1, the second of four; 5 samples give index 2.
std::optional<double> median(std::vector<double> samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  return samples[(samples.size() + 1) / 2 - 1];
}

namespace {

// snapshot_path and file come from the first results file that holds the key. entries point into
// the ResultsFile vectors, which must outlive the group.
struct CaseGroup {
  std::string snapshot_path;
  std::string file;
  std::vector<const PhaseResult*> entries;
  std::vector<double> samples;
};

using Groups = std::map<ResultCaseKey, CaseGroup>;

// Samples for one key are pooled across every file: two files with 10 samples each give a group of
// 20.
Groups group(const std::vector<ResultsFile>& files) {
  Groups groups;
  for (const auto& file : files)
    for (const auto& phase : file.phases) {
      // try_emplace inserts only the first time a key is seen, which is when the first file's
      // paths are recorded.
      auto [it, fresh] = groups.try_emplace(phase.key);
      if (fresh) {
        it->second.snapshot_path = file.snapshot_path;
        it->second.file = file.path;
      }
      it->second.entries.push_back(&phase);
      it->second.samples.insert(it->second.samples.end(), phase.schedule_codegen_ms.begin(),
                                phase.schedule_codegen_ms.end());
    }
  return groups;
}

// A linear search that keeps values in first-seen order.
void add_distinct(std::vector<std::string>& values, std::string value) {
  if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(std::move(value));
}

// Per output field, the distinct values of each side; a field differs when
// the two sides together hold more than one.
std::vector<OutputDifference> output_differences(const CaseGroup& base, const CaseGroup& next) {
  // Each output field is paired with a function that turns it into text, so numbers and the
  // fingerprint can be compared the same way.
  const struct {
    const char* name;
    std::string (*text)(const PhaseResult&);
  } fields[] = {
      {"horizonCycles", [](const PhaseResult& p) { return std::to_string(p.horizon_cycles); }},
      {"rowWords", [](const PhaseResult& p) { return std::to_string(p.row_words); }},
      {"rowFingerprint", [](const PhaseResult& p) { return p.row_fingerprint; }},
  };
  std::vector<OutputDifference> out;
  for (const auto& field : fields) {
    OutputDifference d{field.name, {}, {}};
    for (const PhaseResult* entry : base.entries) add_distinct(d.base, field.text(*entry));
    for (const PhaseResult* entry : next.entries) add_distinct(d.next, field.text(*entry));
    // The union of both sides. If base holds {"120","121"}, the field differs even when next holds
    // only "120", so instability within one side counts as a difference too.
    std::vector<std::string> all = d.base;
    for (const auto& value : d.next) add_distinct(all, value);
    if (all.size() > 1) out.push_back(std::move(d));
  }
  return out;
}

// Everything but the verdict, which waits for the correction over all cases.
CaseComparison measure(const ResultCaseKey& key, const CaseGroup& base, const CaseGroup& next,
                       const ComparisonOptions& options) {
  // The case takes its snapshot path from the new side.
  CaseComparison c;
  c.key = key;
  c.snapshot_path = next.snapshot_path;
  c.base = {base.samples.size(), median(base.samples)};
  c.next = {next.samples.size(), median(next.samples)};
  // The change is left empty when either median is missing or the base median is zero. A base of
  // 10 ms and a new median of 12 ms give +20%.
  if (c.base.median_ms && c.next.median_ms && *c.base.median_ms > 0)
    c.change_percent = (*c.next.median_ms - *c.base.median_ms) / *c.base.median_ms * 100.0;
  c.test = mann_whitney(base.samples, next.samples);
  // If even the most extreme ordering of these sample counts cannot give a p-value below alpha, no
  // test on them could be significant.
  c.too_few_samples = smallest_exact_p_value(base.samples.size(), next.samples.size()) >= options.alpha;
  c.output_differences = output_differences(base, next);
  return c;
}

// Holm's first step needs p < alpha / m; when no tested case's sample counts
// can get there, nothing can be significant and every case is untested.
void judge(std::vector<CaseComparison>& cases, const ComparisonOptions& options) {
  // Only cases with enough samples take part in the correction, so m is the number of tested
  // cases.
  std::vector<CaseComparison*> tested;
  for (auto& c : cases)
    if (!c.too_few_samples) tested.push_back(&c);
  const auto reaches_first_step = [&](const CaseComparison* c) {
    // With alpha 0.05 and 4 tested cases, a case must be able to reach p < 0.0125.
    return smallest_exact_p_value(c->base.samples, c->next.samples) < options.alpha / static_cast<double>(tested.size());
  };
  // If no tested case can pass that first step, all of them are marked as too few and the
  // correction runs over an empty list.
  if (std::none_of(tested.begin(), tested.end(), reaches_first_step)) {
    for (CaseComparison* c : tested) c->too_few_samples = true;
    tested.clear();
  }
  std::vector<double> p_values;
  for (const CaseComparison* c : tested) p_values.push_back(c->test.p_value);
  const std::vector<double> adjusted = holm_adjusted(p_values);
  // holm_adjusted returns values in the same order as p_values, which follows tested.
  for (std::size_t i = 0; i < tested.size(); ++i) tested[i]->holm_p_value = adjusted[i];
  for (auto& c : cases) {
    if (c.too_few_samples) {
      c.verdict = Verdict::Untested;
      continue;
    }
    // holm_p_value is set for every case that reaches this point, because all of them were in
    // tested.
    const bool significant = *c.holm_p_value < options.alpha;
    // A case needs both a significant adjusted p and a change beyond the threshold. With a
    // threshold of 2, a significant +1.5% keeps the verdict the case was built with.
    if (significant && c.change_percent && std::fabs(*c.change_percent) > options.threshold_percent)
      c.verdict = *c.change_percent > 0 ? Verdict::Slower : Verdict::Faster;
  }
}

// The map orders by key alone, so the result is re-sorted by snapshot path first to match the
// order of the paired cases.
std::vector<UnpairedCase> unpaired(const Groups& side, const Groups& other) {
  std::vector<UnpairedCase> out;
  for (const auto& [key, g] : side)
    if (!other.contains(key)) out.push_back({key, g.snapshot_path, g.file});
  std::stable_sort(out.begin(), out.end(), [](const UnpairedCase& a, const UnpairedCase& b) {
    return std::tie(a.snapshot_path, a.key) < std::tie(b.snapshot_path, b.key);
  });
  return out;
}

// Only the first message of each failed file is listed.
void note_failed_runs(const std::vector<ResultsFile>& files, std::vector<std::string>& out) {
  for (const auto& file : files)
    if (file.exit_status != 0)
      out.push_back(fmt::format("{}: exit status {}: {}", file.path, file.exit_status,
                                file.error.empty() ? std::string("no error recorded") : file.error.front()));
}

}  // namespace

// Only keys present on both sides are paired. Keys found on just one side are reported separately
// and do not make the comparison fail.
std::expected<Comparison, std::string> compare_results(const std::vector<ResultsFile>& base,
                                                       const std::vector<ResultsFile>& next,
                                                       const ComparisonOptions& options) {
  const Groups base_groups = group(base);
  const Groups new_groups = group(next);
  Comparison comparison;
  for (const auto& [key, g] : new_groups) {
    const auto it = base_groups.find(key);
    if (it != base_groups.end()) comparison.cases.push_back(measure(key, it->second, g, options));
  }
  if (comparison.cases.empty())
    return std::unexpected(std::string(
        "nothing to pair: no phase has the same snapshot hash, phase id and output-changing options on both sides"));
  // Sorting before judge only reorders the cases. The Holm adjustment depends on the p-values, not
  // on their order in the list.
  std::stable_sort(comparison.cases.begin(), comparison.cases.end(),
                   [](const CaseComparison& a, const CaseComparison& b) {
                     return std::tie(a.snapshot_path, a.key) < std::tie(b.snapshot_path, b.key);
                   });
  judge(comparison.cases, options);
  comparison.only_base = unpaired(base_groups, new_groups);
  comparison.only_new = unpaired(new_groups, base_groups);
  note_failed_runs(base, comparison.failed_runs);
  note_failed_runs(next, comparison.failed_runs);
  // Failed runs are always listed; this flag decides only whether outcome counts them.
  comparison.failed_runs_allowed = options.allow_failed;
  return comparison;
}

}  // namespace kel_tests
