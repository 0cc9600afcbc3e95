// Grouping by case in ordered maps keeps every listing deterministic; the
// verdict needs both significance and size, so noise on a large sample set
// does not fail a comparison over a change nobody would act on.
#include "kel_tests/ResultComparison.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace kel_tests {

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Faster:
      return "faster";
    case Verdict::Slower:
      return "slower";
    case Verdict::Unchanged:
      return "unchanged";
  }
  return "unchanged";
}

std::size_t Comparison::count(Verdict verdict) const {
  return static_cast<std::size_t>(
      std::count_if(cases.begin(), cases.end(), [&](const CaseComparison& c) { return c.verdict == verdict; }));
}

std::size_t Comparison::output_changes() const {
  return static_cast<std::size_t>(
      std::count_if(cases.begin(), cases.end(), [](const CaseComparison& c) { return c.output_changed; }));
}

std::optional<double> median(std::vector<double> samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  return samples[(samples.size() + 1) / 2 - 1];
}

namespace {

struct CaseGroup {
  std::string snapshot_path;
  std::string file;
  std::vector<const PhaseResult*> entries;
  std::vector<double> samples;
};

using Groups = std::map<ResultCaseKey, CaseGroup>;

Groups group(const std::vector<ResultsFile>& files) {
  Groups groups;
  for (const auto& file : files)
    for (const auto& phase : file.phases) {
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

bool same_output(const PhaseResult& a, const PhaseResult& b) {
  return a.horizon_cycles == b.horizon_cycles && a.row_words == b.row_words && a.row_fingerprint == b.row_fingerprint;
}

CaseComparison judge(const ResultCaseKey& key, const CaseGroup& base, const CaseGroup& next,
                     const ComparisonOptions& options) {
  CaseComparison c;
  c.key = key;
  c.snapshot_path = next.snapshot_path;
  c.base = {base.samples.size(), median(base.samples)};
  c.next = {next.samples.size(), median(next.samples)};
  if (c.base.median_ms && c.next.median_ms && *c.base.median_ms > 0)
    c.change_percent = (*c.next.median_ms - *c.base.median_ms) / *c.base.median_ms * 100.0;
  c.test = mann_whitney(base.samples, next.samples);
  c.too_few_samples = smallest_exact_p_value(base.samples.size(), next.samples.size()) >= options.alpha;
  const bool significant = !c.too_few_samples && c.test.p_value < options.alpha;
  if (significant && c.change_percent && std::fabs(*c.change_percent) > options.threshold_percent)
    c.verdict = *c.change_percent > 0 ? Verdict::Slower : Verdict::Faster;
  const PhaseResult& reference = *base.entries.front();
  for (const auto* group : {&base, &next})
    for (const PhaseResult* entry : group->entries) c.output_changed |= !same_output(reference, *entry);
  return c;
}

std::vector<UnpairedCase> unpaired(const Groups& side, const Groups& other) {
  std::vector<UnpairedCase> out;
  for (const auto& [key, g] : side)
    if (!other.contains(key)) out.push_back({key, g.snapshot_path, g.file});
  std::stable_sort(out.begin(), out.end(), [](const UnpairedCase& a, const UnpairedCase& b) {
    return std::tie(a.snapshot_path, a.key) < std::tie(b.snapshot_path, b.key);
  });
  return out;
}

void note_failed_runs(const std::vector<ResultsFile>& files, std::vector<std::string>& out) {
  for (const auto& file : files)
    if (file.exit_status != 0)
      out.push_back(fmt::format("{}: exit status {}: {}", file.path, file.exit_status,
                                file.error.empty() ? std::string("no error recorded") : file.error.front()));
}

}  // namespace

std::expected<Comparison, std::string> compare_results(const std::vector<ResultsFile>& base,
                                                       const std::vector<ResultsFile>& next,
                                                       const ComparisonOptions& options) {
  const Groups base_groups = group(base);
  const Groups new_groups = group(next);
  Comparison comparison;
  for (const auto& [key, g] : new_groups) {
    const auto it = base_groups.find(key);
    if (it != base_groups.end()) comparison.cases.push_back(judge(key, it->second, g, options));
  }
  if (comparison.cases.empty())
    return std::unexpected(std::string(
        "nothing to pair: no phase has the same snapshot hash, phase id and output-changing options on both sides"));
  std::stable_sort(comparison.cases.begin(), comparison.cases.end(),
                   [](const CaseComparison& a, const CaseComparison& b) {
                     return std::tie(a.snapshot_path, a.key) < std::tie(b.snapshot_path, b.key);
                   });
  comparison.only_base = unpaired(base_groups, new_groups);
  comparison.only_new = unpaired(new_groups, base_groups);
  note_failed_runs(base, comparison.failed_runs);
  note_failed_runs(next, comparison.failed_runs);
  return comparison;
}

}  // namespace kel_tests
