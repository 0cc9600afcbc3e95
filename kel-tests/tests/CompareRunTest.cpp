// End-to-end runs of exchange_schedule_compare on results documents written
// here: verdicts on constructed sample sets, untested phases and the verdict
// when nothing could be tested, the Holm correction over many phases, changed
// output, failed runs, unusable input, directory pairing and the JSON rendering.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "ResultsDocumentFixture.h"

namespace {

namespace fs = std::filesystem;
using kel_tests::testing::document;
using kel_tests::testing::PhaseEntry;
using kel_tests::testing::run_process;

// The comparison tool's path, fixed at build time. Every test runs it as a child process.
const std::string kCompare = KEL_COMPARE_BINARY;

// Five evenly spaced samples with a median of 10.2, the base of most cases.
const std::vector<double> kBase = {10.0, 10.1, 10.2, 10.3, 10.4};

std::vector<double> scaled(const std::vector<double>& samples, double factor) {
  std::vector<double> out;
  for (double s : samples) out.push_back(s * factor);
  return out;
}

std::vector<double> shifted(const std::vector<double>& samples, double by) {
  std::vector<double> out;
  for (double s : samples) out.push_back(s + by);
  return out;
}

// Like the start-up fixture, but write also creates parent directories, so names such as
// "base/a.json" put files into subdirectories.
class CompareRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kel-compare-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    return path.string();
  }
  fs::path dir_;
};

// The last line: the overall verdict of an exit status.
const char* verdict_line(int status) { return status == 0 ? "\nPASS\n" : status == 1 ? "\nFAIL\n" : "\nNO VERDICT\n"; }

// The table row of phase `phase`.
std::string row_of(const std::string& table, unsigned phase) {
  std::smatch m;
  // The pattern matches a row of the snap.json column, then spaces, the phase number and a space.
  // For example, phase 3 does not match a row for phase 30. '.' does not cross a newline, so the
  // match ends at the end of that row, and substr(1) drops the newline it began with. An empty
  // string means the row was not found.
  if (!std::regex_search(table, m, std::regex(fmt::format("\\nsnap\\.json +{} .*", phase)))) return "";
  return m.str().substr(1);
}

TEST_F(CompareRun, VerdictsOnConstructedSampleSets) {
  struct Case {
    const char* name;
    std::vector<double> base, next;
    std::vector<std::string> options;
    const char* verdict;
    bool too_few;
    int status;
  } cases[] = {
      {"identical", kBase, kBase, {}, "unchanged", false, 0},
      {"20 % slower", kBase, scaled(kBase, 1.2), {}, "slower", false, 1},
      {"20 % faster", kBase, scaled(kBase, 0.8), {}, "faster", false, 0},
      // Every sample above every base sample (p = 2/252), the median 4.4 % up.
      {"4.4 % slower, within the threshold", kBase, shifted(kBase, 0.45), {}, "unchanged", false, 0},
      {"4.4 % slower, beyond --threshold 4", kBase, shifted(kBase, 0.45), {"--threshold", "4"}, "slower", false, 1},
      {"3 samples a side", {10.0, 10.1, 10.2}, {20.0, 20.1, 20.2}, {}, "untested", true, 3},
      {"5 samples a side at --alpha 0.001", kBase, scaled(kBase, 2), {"--alpha", "0.001"}, "untested", true, 3},
      {"overlapping noise", kBase, {10.05, 10.35, 9.9, 10.15, 10.45}, {}, "unchanged", false, 0},
  };
  for (const auto& c : cases) {
    // The same two file names are rewritten for each case.
    const auto base = write("base.json", document({.phases = {{.phase = 3, .samples = c.base}}}));
    const auto next = write("new.json", document({.phases = {{.phase = 3, .samples = c.next}}}));
    std::vector<std::string> args{base, next};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto table = run_process(kCompare, args);
    EXPECT_EQ(table.status, c.status) << c.name << "\n" << table.out << table.err;
    const auto row = row_of(table.out, 3);
    // The verdict is preceded by the two spaces that separate table columns.
    EXPECT_NE(row.find(std::string("  ") + c.verdict), std::string::npos) << c.name << "\n" << table.out;
    EXPECT_EQ(row.find("too few samples") != std::string::npos, c.too_few) << c.name << "\n" << table.out;
    EXPECT_TRUE(table.out.ends_with(verdict_line(c.status))) << c.name << "\n" << table.out;

    // The same comparison rendered as JSON must agree with the table on verdict, sample shortfall
    // and exit status.
    args.push_back("--json");
    const auto json = run_process(kCompare, args);
    EXPECT_EQ(json.status, c.status) << c.name;
    rapidjson::Document d;
    ASSERT_FALSE(d.Parse(json.out.c_str()).HasParseError()) << json.out;
    ASSERT_EQ(d["cases"].Size(), 1u);
    EXPECT_STREQ(d["cases"][0]["verdict"].GetString(), c.verdict) << c.name;
    EXPECT_EQ(d["cases"][0]["tooFewSamples"].GetBool(), c.too_few) << c.name;
    EXPECT_EQ(d["exitStatus"].GetInt(), c.status) << c.name;
  }
}

TEST_F(CompareRun, TheTableShowsMediansChangeAndSamples) {
  const auto base = write("base.json", document({.phases = {{.phase = 3, .samples = kBase}}}));
  const auto next = write("new.json", document({.phases = {{.phase = 3, .samples = scaled(kBase, 1.2)}}}));
  const auto result = run_process(kCompare, {base, next});
  // Medians 10.2 and 12.24 (the middle sample, as in the phase line); p = 2/252.
  EXPECT_EQ(row_of(result.out, 3),
            "snap.json      3  -         10.200  12.240  +20.0 %  0.0079  0.0079      5/5  slower")
      << result.out;
  // The header's column names fix the column order that row_of and the row checks depend on.
  EXPECT_TRUE(
      result.out.starts_with("snapshot   phase  options  base ms  new ms   change       p  Holm p  samples  verdict  "
                             "notes\n"))
      << result.out;
}

// A change too large for a double is no number: the JSON says null and stays
// readable, the table shows it as it is.
TEST_F(CompareRun, AChangeBeyondADoubleIsNullInJson) {
  // 1e10 / 1e-300 = 1e310 is beyond the largest double, about 1.8e308, so the change overflows to
  // infinity. The table prints it as "+inf" while the JSON, which has no infinity, writes null.
  const auto base = write("base.json", document({.phases = {{.phase = 3, .samples = {1e-300, 1e-300, 1e-300, 1e-300,
                                                                                     1e-300}}}}));
  const auto next = write("new.json", document({.phases = {{.phase = 3, .samples = {1e10, 1e10, 1e10, 1e10, 1e10}}}}));
  const auto table = run_process(kCompare, {base, next});
  EXPECT_EQ(table.status, 1) << table.out;
  EXPECT_NE(row_of(table.out, 3).find(" +inf % "), std::string::npos) << table.out;
  const auto json = run_process(kCompare, {base, next, "--json"});
  EXPECT_EQ(json.status, 1);
  rapidjson::Document d;
  ASSERT_FALSE(d.Parse(json.out.c_str()).HasParseError()) << json.out;
  EXPECT_TRUE(d["cases"][0]["changePercent"].IsNull()) << json.out;
  EXPECT_STREQ(d["cases"][0]["verdict"].GetString(), "slower");
}

// The samples are the same on both sides, so the timing verdict stays "unchanged". Any difference
// in the output fields still fails the run, and the note names each field with its base and new
// value. The base values aa, 100 and 1234 are those document() writes by default.
TEST_F(CompareRun, ChangedOutputFailsWhateverTheTimesAndNamesFieldsAndValues) {
  struct Case {
    const char* name;
    PhaseEntry changed;
    std::string note;
  } cases[] = {
      {"fingerprint",
       {.phase = 3, .samples = kBase, .fingerprint = "00000000000000ab"},
       "output changed: rowFingerprint 00000000000000aa -> 00000000000000ab"},
      {"horizon", {.phase = 3, .samples = kBase, .horizon = 99}, "output changed: horizonCycles 100 -> 99"},
      {"horizon and row words",
       {.phase = 3, .samples = kBase, .horizon = 99, .row_words = 1300},
       "output changed: horizonCycles 100 -> 99; rowWords 1234 -> 1300"},
  };
  for (const auto& c : cases) {
    const auto base = write("base.json", document({.phases = {{.phase = 3, .samples = kBase}}}));
    const auto next = write("new.json", document({.phases = {c.changed}}));
    const auto result = run_process(kCompare, {base, next});
    EXPECT_EQ(result.status, 1) << c.name << "\n" << result.out;
    const auto row = row_of(result.out, 3);
    EXPECT_TRUE(row.ends_with("unchanged  " + c.note)) << c.name << "\n" << result.out;
    // The summary counts the phases whose output changed.
    EXPECT_NE(result.out.find("; 1 output changed\nFAIL\n"), std::string::npos) << c.name << "\n" << result.out;

    const auto json = run_process(kCompare, {base, next, "--json"});
    rapidjson::Document d;
    ASSERT_FALSE(d.Parse(json.out.c_str()).HasParseError()) << json.out;
    const auto& differences = d["cases"][0]["outputDifferences"];
    ASSERT_TRUE(differences.IsArray());
    std::vector<std::string> fields;
    // The JSON lists each difference as field, base and new. The note is rebuilt from the first
    // element of each value array, joined by "; ", and must match the table's note.
    for (const auto& difference : differences.GetArray())
      fields.push_back(fmt::format("{} {} -> {}", difference["field"].GetString(), difference["base"][0].GetString(),
                                   difference["new"][0].GetString()));
    EXPECT_EQ("output changed: " + fmt::format("{}", fmt::join(fields, "; ")), c.note) << c.name;
  }
}

TEST_F(CompareRun, UnusableInputEndsWithStatus2NamingTheFile) {
  const auto good = write("good.json", document({.phases = {{.phase = 3, .samples = kBase}}}));
  fs::create_directories(dir_ / "empty");
  std::string version2 = document({.phases = {{.phase = 3, .samples = kBase}}});
  // 18 is the length of "\"formatVersion\": 1", so exactly that key and value are replaced.
  version2.replace(version2.find("\"formatVersion\": 1"), 18, "\"formatVersion\": 2");
  std::string no_fingerprint = document({.phases = {{.phase = 3, .samples = kBase}}});
  // 16 is the length of "\"rowFingerprint\"", quotes included. Renaming the key leaves its value
  // in place but makes the field missing.
  no_fingerprint.replace(no_fingerprint.find("\"rowFingerprint\""), 16, "\"rowPrint\"");
  struct Case {
    const char* name;
    std::string file;  ///< written unless empty
    std::string content;
    std::string reason;
  } cases[] = {
      {"missing", "missing.json", "", "No such file or directory"},
      {"not JSON", "broken.json", "{\"format\": ", "not JSON"},
      {"a snapshot", "snapshot.json", R"({"schema_version":3,"tile_count":4,"phases":[]})",
       "not an exchange_schedule_bench results document"},
      {"another version", "v2.json", version2, "results format version 2 is not supported"},
      {"a field missing", "partial.json", no_fingerprint, "phases[0].rowFingerprint: missing"},
      {"a negative sample", "negative.json", document({.phases = {{.phase = 3, .samples = {1.0, -2.0}}}}),
       "phases[0].samples.scheduleCodegenMs[1]: expected a number of milliseconds"},
      {"a key twice", "twice.json", "{\"format\": 1, \"format\": 2}", "not JSON: duplicate key \"format\""},
      {"nested too deep", "deep.json", std::string(100, '[') + std::string(100, ']'),
       "not JSON: nesting deeper than 64 levels"},
      {"a NUL byte after the document", "nul.json",
       document({.phases = {{.phase = 3, .samples = kBase}}}) + std::string(1, '\0') + "{}",
       "not JSON: unexpected data after the document"},
      {"a bad hash", "hash.json", document({.hash = "0123", .phases = {{.phase = 3, .samples = kBase}}}),
       "snapshot.hash: expected 16 lower-case hexadecimal digits"},
  };
  for (const auto& c : cases) {
    // The path is built even for the "missing" case, whose empty content means no file is written.
    const auto path = (dir_ / c.file).string();
    if (!c.content.empty()) write(c.file, c.content);
    // Each unusable file is tried both as the base and as the new side. The error must name it
    // either way, with status 2 and nothing on standard output.
    for (const bool as_new : {false, true}) {
      const auto result =
          run_process(kCompare, as_new ? std::vector<std::string>{good, path} : std::vector<std::string>{path, good});
      EXPECT_EQ(result.status, 2) << c.name << "\n" << result.out << result.err;
      EXPECT_EQ(result.first_err_line(), "Error: read results file " + path) << c.name << "\n" << result.err;
      EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << "\n" << result.err;
      EXPECT_EQ(result.out, "") << c.name;
    }
  }

  // A directory with no *.json file is also an input error, reported with its own cause.
  const auto empty = run_process(kCompare, {(dir_ / "empty").string(), good});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "Error: read results directory " + (dir_ / "empty").string() +
                           "\n\nCaused by:\n    no results files (*.json) in it\n");

  // A valid document with a different snapshot hash shares no phase with good.json. Nothing can be
  // paired, so this is an error rather than an empty comparison.
  const auto other =
      write("other.json", document({.hash = "fedcba9876543210", .phases = {{.phase = 3, .samples = kBase}}}));
  const auto unpaired = run_process(kCompare, {good, other});
  EXPECT_EQ(unpaired.status, 2);
  EXPECT_EQ(unpaired.first_err_line(), "Error: compare " + good + " with " + other);
  EXPECT_NE(unpaired.err.find("nothing to pair"), std::string::npos) << unpaired.err;
}

// Files are paired by hash, phase and options. c.json adds a second base run of phase 1 of a.json,
// so that phase has 10 base samples against 5 new ones ("10/5"). notes.txt and the directory
// sub.json are skipped without error. z.json has the same hash as b.json but different options, so
// both appear as unpaired. y.json has a hash found only among the new files.
TEST_F(CompareRun, DirectoriesPairByHashPhaseAndOptions) {
  write("base/a.json", document({.hash = "aaaaaaaaaaaaaaaa",
                                 .phases = {{.phase = 0, .samples = kBase}, {.phase = 1, .samples = kBase}},
                                 .snapshot_path = "a.json"}));
  write("base/b.json",
        document({.hash = "bbbbbbbbbbbbbbbb", .phases = {{.phase = 0, .samples = kBase}}, .snapshot_path = "b.json"}));
  // A second run of a.json's phase 1 pools its samples with the first.
  write("base/c.json",
        document({.hash = "aaaaaaaaaaaaaaaa", .phases = {{.phase = 1, .samples = kBase}}, .snapshot_path = "a.json"}));
  write("base/notes.txt", "not a results file");
  fs::create_directories(dir_ / "base" / "sub.json");
  write("new/x.json", document({.hash = "aaaaaaaaaaaaaaaa",
                                .phases = {{.phase = 0, .samples = kBase}, {.phase = 1, .samples = kBase}},
                                .snapshot_path = "a.json"}));
  write("new/y.json",
        document({.hash = "cccccccccccccccc", .phases = {{.phase = 0, .samples = kBase}}, .snapshot_path = "c.json"}));
  write("new/z.json", document({.hash = "bbbbbbbbbbbbbbbb",
                                .phases = {{.phase = 0, .samples = kBase}},
                                .select_widths = true,
                                .snapshot_path = "b.json"}));
  const auto result = run_process(kCompare, {(dir_ / "base").string(), (dir_ / "new").string()});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The capture group is the phase column of each a.json row. Collecting these proves phases 0 and
  // 1 each appear exactly once, in that order.
  std::regex row("\\na\\.json +([01]) .*");
  std::vector<std::string> rows;
  for (std::sregex_iterator it(result.out.begin(), result.out.end(), row), end; it != end; ++it)
    rows.push_back((*it)[1]);
  EXPECT_EQ(rows, (std::vector<std::string>{"0", "1"})) << result.out;
  EXPECT_NE(result.out.find("  10/5  unchanged"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("only in BASE: b.json phase 0 options - (" + (dir_ / "base" / "b.json").string() + ")"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("only in NEW: b.json phase 0 options select-widths"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("only in NEW: c.json phase 0 options -"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\n2 paired phases: 0 slower, 0 faster, 2 unchanged"), std::string::npos) << result.out;
}

// A run recorded with a nonzero exit status fails the comparison unless --allow-failed is given.
// Phases present in both files are still compared.
TEST_F(CompareRun, AFailedRunFailsTheComparisonUnlessAllowed) {
  const std::string failed = R"("exitStatus": 1, "error": ["phase 4 failed", "why"])";
  struct Case {
    bool base_failed, new_failed, allow;
    int status;
  } cases[] = {
      {false, true, false, 1}, {true, false, false, 1}, {true, true, false, 1},
      {false, true, true, 0},  {true, false, true, 0},
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("base failed {}, new failed {}, allowed {}", c.base_failed, c.new_failed, c.allow);
    const auto base = write("base.json", document({.phases = {{.phase = 3, .samples = kBase}},
                                                   .outcome = c.base_failed ? failed : kel_tests::testing::Run{}.outcome}));
    const auto next = write("new.json", document({.phases = {{.phase = 3, .samples = kBase}},
                                                  .outcome = c.new_failed ? failed : kel_tests::testing::Run{}.outcome}));
    std::vector<std::string> args{base, next};
    if (c.allow) args.push_back("--allow-failed");
    const auto result = run_process(kCompare, args);
    EXPECT_EQ(result.status, c.status) << name << "\n" << result.out << result.err;
    // Only the files of failed runs are listed, each with the first line of its error.
    for (const auto& [file, listed] : {std::pair{base, c.base_failed}, std::pair{next, c.new_failed}})
      EXPECT_EQ(result.out.find("\nfailed run: " + file + ": exit status 1: phase 4 failed\n") != std::string::npos,
                listed)
          << name << "\n" << result.out;
    // The completed phases are still compared.
    EXPECT_NE(row_of(result.out, 3).find("unchanged"), std::string::npos) << name << "\n" << result.out;
    // The summary uses the singular for one failed run and the plural for two.
    const std::string runs = c.base_failed && c.new_failed ? "2 failed runs" : "1 failed run";
    EXPECT_NE(result.out.find("; 0 output changed; " + runs + (c.allow ? " (allowed by --allow-failed)\n" : "\n")),
              std::string::npos)
        << name << "\n" << result.out;
    EXPECT_TRUE(result.out.ends_with(verdict_line(c.status))) << name << "\n" << result.out;

    args.push_back("--json");
    const auto json = run_process(kCompare, args);
    EXPECT_EQ(json.status, c.status) << name;
    rapidjson::Document d;
    ASSERT_FALSE(d.Parse(json.out.c_str()).HasParseError()) << json.out;
    EXPECT_EQ(d["allowFailed"].GetBool(), c.allow);
    EXPECT_EQ(d["failedRuns"].Size(), (c.base_failed ? 1u : 0u) + (c.new_failed ? 1u : 0u));
    EXPECT_EQ(d["passed"].GetBool(), c.status == 0);
  }
}

// Phases with too few samples are counted and named; the rest are judged.
TEST_F(CompareRun, TheSummaryCountsAndNamesUntestedPhases) {
  const std::vector<double> three = {10.0, 10.1, 10.2};
  // Phase 1 has three samples a side and phase 4 has one, so only phase 2 is tested. Holm then
  // corrects over 1 tested phase, but the stated sample need uses all 3 paired phases.
  const auto base = write("base.json", document({.phases = {{.phase = 1, .samples = three},
                                                            {.phase = 2, .samples = kBase},
                                                            {.phase = 4, .samples = {10.0}}}}));
  const auto next = write("new.json", document({.phases = {{.phase = 1, .samples = scaled(three, 2)},
                                                           {.phase = 2, .samples = scaled(kBase, 1.2)},
                                                           {.phase = 4, .samples = {20.0}}}}));
  const auto result = run_process(kCompare, {base, next});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_TRUE(row_of(result.out, 1).ends_with("-      3/3  untested  too few samples")) << result.out;
  EXPECT_TRUE(row_of(result.out, 2).ends_with("0.0079  0.0079      5/5  slower")) << result.out;
  EXPECT_TRUE(result.out.ends_with("\n\nuntested: snap.json phase 1 options - (3/3 samples)\n"
                                   "untested: snap.json phase 4 options - (1/1 samples)\n\n"
                                   "3 paired phases: 1 slower, 0 faster, 0 unchanged, 2 untested (Holm-adjusted p < "
                                   "0.05 over 1 tested phase and change beyond 5 %); 0 output changed\n"
                                   "2 phases have too few samples (a verdict needs at least 4 samples a side; 5 a "
                                   "side with the Holm correction over 3 phases)\n"
                                   "FAIL\n"))
      << result.out;

  const auto json = run_process(kCompare, {base, next, "--json"});
  rapidjson::Document d;
  ASSERT_FALSE(d.Parse(json.out.c_str()).HasParseError()) << json.out;
  // This is the version of the comparison's own JSON, distinct from the results documents it
  // reads.
  EXPECT_EQ(d["formatVersion"].GetInt(), 2);
  EXPECT_EQ(d["untested"].GetInt(), 2);
  EXPECT_EQ(d["slower"].GetInt(), 1);
  EXPECT_STREQ(d["cases"][0]["verdict"].GetString(), "untested");
  // An untested phase has no adjusted p. The one tested phase keeps its raw p of 2/252.
  EXPECT_TRUE(d["cases"][0]["holmPValue"].IsNull());
  EXPECT_NEAR(d["cases"][1]["holmPValue"].GetDouble(), 2.0 / 252, 1e-12);
  EXPECT_STREQ(d["verdict"].GetString(), "FAIL");
}

// One or three iterations, or four over 39 phases: no phase can be tested,
// and the tool says so instead of passing.
TEST_F(CompareRun, NothingCouldBeJudgedIsNoVerdict) {
  // Phase 7 doubles and every other phase changes by 0.1 %. With 39 phases, a verdict needs seven
  // samples a side, so even four samples, enough for a single phase, leave every phase untested
  // and the run exits with status 3.
  struct Case {
    std::size_t iterations, phases;
    std::string need;
  } cases[] = {
      {1, 39, "(a verdict needs at least 4 samples a side; 7 a side with the Holm correction over 39 phases)"},
      {3, 39, "(a verdict needs at least 4 samples a side; 7 a side with the Holm correction over 39 phases)"},
      {4, 39, "(a verdict needs at least 4 samples a side; 7 a side with the Holm correction over 39 phases)"},
      {3, 1, "(a verdict needs at least 4 samples a side)"},
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("{} iterations, {} phases", c.iterations, c.phases);
    std::vector<PhaseEntry> base_phases, new_phases;
    for (unsigned p = 0; p < c.phases; ++p) {
      // The first `iterations` samples of kBase; the cases stay at or below its five entries.
      std::vector<double> samples(kBase.begin(), kBase.begin() + static_cast<std::ptrdiff_t>(c.iterations));
      base_phases.push_back({.phase = p, .samples = samples});
      new_phases.push_back({.phase = p, .samples = scaled(samples, p == 7 ? 2.0 : 1.001)});
    }
    const auto base = write("base.json", document({.phases = base_phases}));
    const auto next = write("new.json", document({.phases = new_phases}));
    const auto result = run_process(kCompare, {base, next});
    EXPECT_EQ(result.status, 3) << name << "\n" << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with(fmt::format(" {} untested (Holm-adjusted p < 0.05 over 0 tested phases and "
                                                 "change beyond 5 %); 0 output changed\n"
                                                 "nothing could be judged: too few samples {}\nNO VERDICT\n",
                                                 c.phases, c.need)))
        << name << "\n" << result.out;
    // Every row says it, so the summary does not list them again.
    EXPECT_EQ(result.out.find("\nuntested: "), std::string::npos) << name;

    const auto json = run_process(kCompare, {base, next, "--json"});
    EXPECT_EQ(json.status, 3) << name;
    rapidjson::Document d;
    ASSERT_FALSE(d.Parse(json.out.c_str()).HasParseError()) << json.out;
    EXPECT_STREQ(d["verdict"].GetString(), "NO VERDICT") << name;
    EXPECT_FALSE(d["passed"].GetBool()) << name;
    EXPECT_EQ(d["exitStatus"].GetInt(), 3) << name;
    EXPECT_EQ(d["untested"].GetUint64(), c.phases) << name;
  }
}

// Two runs of one binary over 39 phases: a phase that looks significant on its
// own is not, once the number of phases is accounted for.
TEST_F(CompareRun, PValuesAreCorrectedForTheNumberOfPhases) {
  std::vector<PhaseEntry> base_phases, new_phases;
  // Ten samples per side on every phase, identical except for phase 7.
  const std::vector<double> base = {10.0, 10.01, 10.02, 10.03, 10.04, 10.05, 10.06, 10.07, 10.08, 10.09};
  for (unsigned p = 0; p < 39; ++p) {
    base_phases.push_back({.phase = p, .samples = base});
    new_phases.push_back({.phase = p, .samples = base});
  }
  // p = 0.0021 alone, 39 times that after Holm; the median moves 5.6 %.
  new_phases[7].samples = {10.045, 10.065, 10.075, 10.085, 10.6, 10.7, 10.8, 10.9, 11.0, 11.1};
  const auto base_file = write("base.json", document({.phases = base_phases}));
  const auto new_file = write("new.json", document({.phases = new_phases}));
  const auto result = run_process(kCompare, {base_file, new_file});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The other 38 phases are identical on both sides, so phase 7 has the smallest p. Holm
  // multiplies it by 39: about 0.0021 × 39 ≈ 0.08, above 0.05, so the 5.6 % change is not
  // significant.
  EXPECT_TRUE(row_of(result.out, 7).ends_with("+5.6 %  0.0021  0.0815    10/10  unchanged")) << result.out;
  EXPECT_NE(result.out.find("\n39 paired phases: 0 slower, 0 faster, 39 unchanged, 0 untested (Holm-adjusted p < "
                            "0.05 over 39 tested phases and change beyond 5 %); 0 output changed\nPASS\n"),
            std::string::npos)
      << result.out;
  // Alone, the same phase is a slowdown.
  const auto alone_base = write("base.json", document({.phases = {base_phases[7]}}));
  const auto alone_new = write("new.json", document({.phases = {new_phases[7]}}));
  // The same files are rewritten with phase 7 alone, where Holm's factor is 1 and the p stays
  // 0.0021.
  const auto alone = run_process(kCompare, {alone_base, alone_new});
  EXPECT_EQ(alone.status, 1) << alone.out;
  EXPECT_TRUE(row_of(alone.out, 7).ends_with("+5.6 %  0.0021  0.0021    10/10  slower")) << alone.out;
}

TEST_F(CompareRun, AReportThatCannotBeWrittenIsAnError) {
  const auto base = write("base.json", document({.phases = {{.phase = 3, .samples = kBase}}}));
  for (const bool json : {false, true}) {
    std::vector<std::string> args{base, base};
    if (json) args.push_back("--json");
    // Standard output goes to /dev/full, where every write fails with ENOSPC (error 28). The tool
    // must report that failure with status 2, in both output formats.
    const auto result = run_process(kCompare, args, {}, {.path = "/dev/full"});
    EXPECT_EQ(result.status, 2) << json;
    EXPECT_EQ(result.err, "Error: write standard output\n\nCaused by:\n    No space left on device (os error 28)\n")
        << json;
  }
}

TEST_F(CompareRun, HelpAndUsageErrors) {
  const auto help = run_process(kCompare, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--threshold"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--json"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--allow-failed"), std::string::npos) << help.out;
  // Each argument list is a usage error in its own right: a lone file, an alpha of 1 or NaN, a
  // negative threshold, a repeated flag, or a flag given a value. The files named need not exist,
  // and the lower-case "error: " prefix differs from a read error's "Error: ", so arguments are
  // rejected before any file is read.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"a.json"},
                                             {"a.json", "b.json", "--alpha", "1"},
                                             {"a.json", "b.json", "--alpha", "nan"},
                                             {"a.json", "b.json", "--threshold", "-1"},
                                             {"a.json", "b.json", "--json", "--json"},
                                             {"a.json", "b.json", "--allow-failed", "--allow-failed"},
                                             {"a.json", "b.json", "--allow-failed=true"}}) {
    const auto result = run_process(kCompare, args);
    EXPECT_EQ(result.status, 2) << fmt::format("{}", fmt::join(args, " "));
    EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
  }
}

}  // namespace
