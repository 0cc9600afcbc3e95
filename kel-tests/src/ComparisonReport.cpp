// Rendering only: every figure comes from the comparison as computed. The
// table's columns are as wide as their widest cell; numbers align right.
#include "ComparisonReport.h"

#include "kel_runtime/JsonWriter.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kel_tests {

// Names only the options that differ from their defaults, always in the same order, so equal keys
// get equal labels. For example, first_iteration_only with relocate_by 128 gives
// "first-iteration-only,relocate-by=128".
std::string options_label(const ResultCaseKey& key) {
  std::vector<std::string> parts;
  if (key.first_iteration_only) parts.emplace_back("first-iteration-only");
  if (key.select_widths) parts.emplace_back("select-widths");
  if (key.replay_cache) parts.emplace_back("replay-cache");
  if (key.relocate_by != 0) parts.push_back(fmt::format("relocate-by={}", key.relocate_by));
  return parts.empty() ? "-" : fmt::format("{}", fmt::join(parts, ","));
}

namespace {

// Every Row has exactly this many cells. The header row in comparison_table, case_row and kLeft
// must change together when a column is added.
constexpr std::size_t kColumns = 11;
using Row = std::array<std::string, kColumns>;
// Text columns align left, figures right.
constexpr std::array<bool, kColumns> kLeft = {true, false, true, false, false, false, false, false, false, true, true};

// Four decimals would print anything below 0.0001 as 0.0000, so such p-values read "<0.0001". A p
// of 0.04213 prints as "0.0421".
std::string p_text(double p) { return p < 0.0001 ? "<0.0001" : fmt::format("{:.4f}", p); }

// Several recorded values on one side are shown as alternatives: {"100", "101"} reads "100 or
// 101".
std::string values_text(const std::vector<std::string>& values) { return fmt::format("{}", fmt::join(values, " or ")); }

// "output changed: horizonCycles 100 -> 99; rowWords 1234 -> 1240"
std::string output_note(const std::vector<OutputDifference>& differences) {
  std::vector<std::string> fields;
  for (const auto& d : differences)
    fields.push_back(fmt::format("{} {} -> {}", d.field, values_text(d.base), values_text(d.next)));
  return fmt::format("output changed: {}", fmt::join(fields, "; "));
}

std::string case_name(const ResultCaseKey& key, const std::string& snapshot_path) {
  return fmt::format("{} phase {} options {}", snapshot_path.empty() ? key.snapshot_hash : snapshot_path, key.phase,
                     options_label(key));
}

// 1 gives "1 phase"; 0 and 2 give "0 phases" and "2 phases".
std::string plural(std::size_t n, std::string_view word) { return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s"); }

std::string ms_text(const std::optional<double>& ms) { return ms ? fmt::format("{:.3f}", *ms) : "-"; }

// The change carries an explicit sign, e.g. "+2.5 %" or "-0.8 %". The notes cell joins "too few
// samples" and the output note with ", ", and stays empty when neither applies.
Row case_row(const CaseComparison& c) {
  std::vector<std::string> notes;
  if (c.too_few_samples) notes.emplace_back("too few samples");
  if (c.output_changed()) notes.push_back(output_note(c.output_differences));
  return {c.snapshot_path.empty() ? c.key.snapshot_hash : c.snapshot_path,
          std::to_string(c.key.phase),
          options_label(c.key),
          ms_text(c.base.median_ms),
          ms_text(c.next.median_ms),
          c.change_percent ? fmt::format("{:+.1f} %", *c.change_percent) : "-",
          p_text(c.test.p_value),
          c.holm_p_value ? p_text(*c.holm_p_value) : "-",
          fmt::format("{}/{}", c.base.samples, c.next.samples),
          verdict_name(c.verdict),
          fmt::format("{}", fmt::join(notes, ", "))};
}

// Works in two passes. The first finds each column's widest cell across all rows, header included;
// the second pads every cell to that width, with two spaces between columns. Trailing spaces are
// then stripped, so a row with an empty notes cell ends at its verdict instead of carrying
// padding.
std::string aligned(const std::vector<Row>& rows) {
  std::array<std::size_t, kColumns> width{};
  for (const auto& row : rows)
    for (std::size_t i = 0; i < kColumns; ++i) width[i] = std::max(width[i], row[i].size());
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      if (i > 0) line += "  ";
      line += kLeft[i] ? fmt::format("{:<{}}", row[i], width[i]) : fmt::format("{:>{}}", row[i], width[i]);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

// Writes one line per case found on only one side, naming that side and the results file the case
// came from.
std::string unpaired_lines(const std::vector<UnpairedCase>& cases, std::string_view side) {
  std::string out;
  for (const auto& c : cases)
    out += fmt::format("only in {}: {} ({})\n", side, case_name(c.key, c.snapshot_path), c.file);
  return out;
}

std::string untested_lines(const Comparison& comparison) {
  if (comparison.tested() == 0) return "";  // every row says so; the summary explains
  std::string out;
  for (const auto& c : comparison.cases)
    if (c.verdict == Verdict::Untested)
      out += fmt::format("untested: {} ({}/{} samples)\n", case_name(c.key, c.snapshot_path), c.base.samples,
                         c.next.samples);
  return out;
}

// Gives the per-side sample count at which a verdict becomes possible at `level`. When none is
// reachable within kSamplesPerSideLimit, it reads "more than" that limit.
std::string samples_a_side(double level) {
  const auto n = samples_per_side_to_reach(level);
  return n ? std::to_string(*n) : fmt::format("more than {}", kSamplesPerSideLimit);
}

// Why rows are untested and what would let them be tested.
std::string samples_needed_line(const Comparison& comparison, const ComparisonOptions& options) {
  // Holm's correction tests the smallest p-value at alpha divided by the number of phases, so the
  // second figure uses that level: alpha 0.05 over 4 phases asks for the samples needed at 0.0125.
  // When no row was tested, the line says nothing could be judged. Otherwise it counts the
  // untested phases, as in "1 phase has" or "3 phases have".
  const std::size_t untested = comparison.count(Verdict::Untested);
  if (untested == 0) return "";
  const std::size_t phases = comparison.cases.size();
  std::string need = fmt::format("a verdict needs at least {} samples a side", samples_a_side(options.alpha));
  if (phases > 1)
    need += fmt::format("; {} a side with the Holm correction over {} phases",
                        samples_a_side(options.alpha / static_cast<double>(phases)), phases);
  if (comparison.tested() == 0) return fmt::format("nothing could be judged: too few samples ({})\n", need);
  return fmt::format("{} too few samples ({})\n", plural(untested, "phase") + (untested == 1 ? " has" : " have"),
                     need);
}

}  // namespace

// Output order is the aligned table, then a block of unpaired cases (BASE first), failed runs and
// untested rows, which gets a blank line before it only when it is not empty. The summary line,
// the optional samples line and the outcome name on the last line follow.
std::string comparison_table(const Comparison& comparison, const ComparisonOptions& options) {
  std::vector<Row> rows{
      {"snapshot", "phase", "options", "base ms", "new ms", "change", "p", "Holm p", "samples", "verdict", "notes"}};
  for (const auto& c : comparison.cases) rows.push_back(case_row(c));
  std::string out = aligned(rows);
  std::string listed = unpaired_lines(comparison.only_base, "BASE") + unpaired_lines(comparison.only_new, "NEW");
  for (const auto& failed : comparison.failed_runs) listed += fmt::format("failed run: {}\n", failed);
  listed += untested_lines(comparison);
  if (!listed.empty()) out += fmt::format("\n{}", listed);
  out += fmt::format(
      "\n{} paired {}: {} slower, {} faster, {} unchanged, {} untested (Holm-adjusted p < {} over {} and change "
      "beyond {} %); {} output changed",
      comparison.cases.size(), comparison.cases.size() == 1 ? "phase" : "phases", comparison.count(Verdict::Slower),
      comparison.count(Verdict::Faster), comparison.count(Verdict::Unchanged), comparison.count(Verdict::Untested),
      options.alpha, plural(comparison.tested(), "tested phase"), options.threshold_percent,
      comparison.output_changes());
  // Failed runs are added to the summary line only when there are some, noting whether
  // --allow-failed let them through.
  if (!comparison.failed_runs.empty())
    out += fmt::format("; {}{}", plural(comparison.failed_runs.size(), "failed run"),
                       comparison.failed_runs_allowed ? " (allowed by --allow-failed)" : "");
  out += fmt::format("\n{}{}\n", samples_needed_line(comparison, options), outcome_name(comparison.outcome()));
  return out;
}

namespace {

using Writer = kel_runtime::JsonWriter;

// Writes both the path and the hash even when the path is empty, and all four options even at
// their defaults, so every case key has the same shape.
void write_key(Writer& w, const ResultCaseKey& key, const std::string& snapshot_path) {
  w.key("snapshot");
  w.begin_object();
  w.key("path");
  w.string(snapshot_path);
  w.key("hash");
  w.string(key.snapshot_hash);
  w.end_object();
  w.key("phase");
  w.number(key.phase);
  w.key("options");
  w.begin_object();
  w.key("firstIterationOnly");
  w.boolean(key.first_iteration_only);
  w.key("selectWidths");
  w.boolean(key.select_widths);
  w.key("replayCache");
  w.boolean(key.replay_cache);
  w.key("relocateBy");
  w.number(key.relocate_by);
  w.end_object();
}

// An absent value becomes JSON null rather than a missing key.
void write_optional(Writer& w, const std::optional<double>& value) {
  if (value)
    w.number(*value);
  else
    w.null();
}

void write_side(Writer& w, const char* name, const CaseSide& side) {
  w.key(name);
  w.begin_object();
  w.key("samples");
  w.number(side.samples);
  w.key("medianMs");
  write_optional(w, side.median_ms);
  w.end_object();
}

// Writes keys in a fixed order. "test" names the Mann-Whitney method, exact or normal, and each
// output difference lists its base and new values as arrays of strings.
void write_case(Writer& w, const CaseComparison& c) {
  w.begin_object();
  write_key(w, c.key, c.snapshot_path);
  write_side(w, "base", c.base);
  write_side(w, "new", c.next);
  w.key("changePercent");
  write_optional(w, c.change_percent);
  w.key("u");
  w.number(c.test.u);
  w.key("pValue");
  w.number(c.test.p_value);
  w.key("holmPValue");
  write_optional(w, c.holm_p_value);
  w.key("test");
  w.string(c.test.method == MannWhitneyMethod::Exact ? "exact" : "normal");
  w.key("verdict");
  w.string(verdict_name(c.verdict));
  w.key("tooFewSamples");
  w.boolean(c.too_few_samples);
  w.key("outputChanged");
  w.boolean(c.output_changed());
  w.key("outputDifferences");
  w.begin_array();
  for (const auto& d : c.output_differences) {
    w.begin_object();
    w.key("field");
    w.string(d.field);
    for (const auto& [name, values] : {std::pair{"base", &d.base}, std::pair{"new", &d.next}}) {
      w.key(name);
      w.begin_array();
      for (const auto& value : *values) w.string(value);
      w.end_array();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_unpaired(Writer& w, const char* name, const std::vector<UnpairedCase>& cases) {
  w.key(name);
  w.begin_array();
  for (const auto& c : cases) {
    w.begin_object();
    write_key(w, c.key, c.snapshot_path);
    w.key("file");
    w.string(c.file);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// Writes one object holding the options used, every case, the unpaired and failed lists, one count
// per verdict, and the overall outcome with its pass flag and exit status. formatVersion is always
// written as 2.
std::string comparison_json(const Comparison& comparison, const ComparisonOptions& options) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("format");
  w.string("exchange_schedule_compare.comparison");
  w.key("formatVersion");
  w.number(2);
  w.key("alpha");
  w.number(options.alpha);
  w.key("thresholdPercent");
  w.number(options.threshold_percent);
  w.key("allowFailed");
  w.boolean(options.allow_failed);
  w.key("cases");
  w.begin_array();
  for (const auto& c : comparison.cases) write_case(w, c);
  w.end_array();
  write_unpaired(w, "onlyInBase", comparison.only_base);
  write_unpaired(w, "onlyInNew", comparison.only_new);
  w.key("failedRuns");
  w.begin_array();
  for (const auto& failed : comparison.failed_runs) w.string(failed);
  w.end_array();
  for (const auto& [name, verdict] : {std::pair{"slower", Verdict::Slower}, std::pair{"faster", Verdict::Faster},
                                      std::pair{"unchanged", Verdict::Unchanged},
                                      std::pair{"untested", Verdict::Untested}}) {
    w.key(name);
    w.number(comparison.count(verdict));
  }
  w.key("outputChanged");
  w.number(comparison.output_changes());
  w.key("verdict");
  w.string(outcome_name(comparison.outcome()));
  w.key("passed");
  w.boolean(comparison.passed());
  w.key("exitStatus");
  w.number(outcome_exit_status(comparison.outcome()));
  w.end_object();
  // The trailing newline matches the table, which also ends with one.
  out.push_back('\n');
  return out;
}

}  // namespace kel_tests
