// End-to-end runs with --export-json: the document carries the figures of the
// lines it accompanies, replaces its file only when complete, records a
// failed run's completed phases and error chain, and an unwritable path fails
// before any work.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "ProcessRunner.h"
#include "kel_tests/PhaseReport.h"

namespace {

namespace fs = std::filesystem;
using kel_tests::testing::ProcessResult;
using kel_tests::testing::run_process;
using kel_tests::testing::slurp;

// The benchmark executable every test launches; kGolden is the golden directory beside the source
// tree, and if it is absent the golden test is skipped, not failed.
const std::string kBinary = KEL_BENCH_BINARY;
const fs::path kGolden = fs::path(KEL_SOURCE_DIR) / ".." / "shared" / "golden";

// Phase 1 ordinary, phase 2 paired: width selection completes phase 1 and
// then fails on phase 2.
constexpr const char* kOrdinaryThenPaired = R"({"schema_version":3,"tile_count":8,"phases":[
 {"phase":1,"transfers":[{"source":0,"source_addresses":[0],"destinations":[{"tile":1,"address":0}],"words":4,"width":"Word32"}]},
 {"phase":2,"transfers":[{"source":0,"source_addresses":[0],"destinations":[{"tile":2,"address":0},{"tile":3,"address":0}],"words":128,"width":"Paired64"}]}]})";

class ResultsExport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process id and test name give each test in each process its own directory, so concurrent
    // runs do not share output files and entries() sees only this test's files.
    dir_ = fs::temp_directory_path() / ("kel-results-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir_);
  }
  // Removing the whole tree clears whatever a run left behind, files and directories alike.
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before its path is returned; binary mode keeps the content byte for byte.
  std::string write(const std::string& name, const std::string& content) {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  // The names are sorted so the result compares against a fixed list whatever order the directory
  // yields. Tests use it to show that no temporary or stray file is left beside the results.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

rapidjson::Document parse(const std::string& text) {
  rapidjson::Document doc;
  // Full precision: the figures are compared with the line after rounding,
  // and the fast parse may land one step off the written value.
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
  // A parse failure is reported with the whole text that failed.
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

// getline drops each newline, so a final newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The document writes a duration at the nanosecond; the line prints the
// double the benchmark computes from those nanoseconds, which can lie on the
// other side of a rounding tie than the written decimal.
double line_ms(const rapidjson::Value& ms) {
  // The written milliseconds are turned back into a whole count of nanoseconds (0.1235 ms becomes
  // 123500 ns) and converted by kel_tests::milliseconds. The value then formatted at three
  // decimals is the double the line was printed from, not the decimal read back.
  return kel_tests::milliseconds(std::chrono::nanoseconds(std::llround(ms.GetDouble() * 1e6)));
}

// The phase line a document entry stands for, rounded as the line rounds.
std::string line_from(const rapidjson::Value& p) {
  // Booleans print as true or false, durations go through line_ms at three decimals, and every
  // line ends with invariants=PASS. Only entries for phases that passed their invariants can match
  // a printed line.
  return fmt::format(
      "phase={} transfers={} destinations={} initialHorizonCycles={} horizonCycles={} endpointLowerBoundCycles={} "
      "lowerBoundGapCycles={} neighborhoodImprovements={} rowWords={} maximumRowWords={} scheduleCodegenMinMs={:.3f} "
      "scheduleCodegenMedianMs={:.3f} scheduleCodegenP95Ms={:.3f} scheduleCodegenMaxMs={:.3f} "
      "validationMedianMs={:.3f} reused={} rowFingerprint={} invariants=PASS",
      p["phase"].GetUint(), p["transfers"].GetUint64(), p["destinations"].GetUint64(),
      p["initialHorizonCycles"].GetUint(), p["horizonCycles"].GetUint(), p["endpointLowerBoundCycles"].GetUint(),
      p["lowerBoundGapCycles"].GetUint(), p["neighborhoodImprovements"].GetUint64(), p["rowWords"].GetUint64(),
      p["maximumRowWords"].GetUint64(), line_ms(p["scheduleCodegenMinMs"]), line_ms(p["scheduleCodegenMedianMs"]),
      line_ms(p["scheduleCodegenP95Ms"]), line_ms(p["scheduleCodegenMaxMs"]), line_ms(p["validationMedianMs"]),
      p["reused"].GetBool() ? "true" : "false", p["rowFingerprint"].GetString());
}

std::vector<double> numbers(const rapidjson::Value& array) {
  std::vector<double> values;
  for (const auto& v : array.GetArray()) values.push_back(v.GetDouble());
  return values;
}

// The statistics of the entry follow from its samples by the line's rule.
void expect_statistics_of_samples(const rapidjson::Value& p, std::size_t iterations) {
  std::vector<double> schedule = numbers(p["samples"]["scheduleCodegenMs"]);
  std::vector<double> validation = numbers(p["samples"]["validationMs"]);
  ASSERT_EQ(schedule.size(), iterations);
  ASSERT_EQ(validation.size(), iterations);
  std::sort(schedule.begin(), schedule.end());
  std::sort(validation.begin(), validation.end());
  // Nearest rank: the ceiling of iterations × pct / 100, kept within 1..iterations, less one for a
  // zero-based index. With 5 iterations the median is index 2 (the ceiling of 2.5 is 3) and the
  // 95th percentile is index 4, the maximum. With 20 iterations the 95th percentile is index 18.
  const auto rank = [&](unsigned pct) { return std::clamp<std::size_t>((iterations * pct + 99) / 100, 1, iterations) - 1; };
  // Exact equality: each statistic must be one of the written samples, not a value computed
  // between them.
  EXPECT_EQ(p["scheduleCodegenMinMs"].GetDouble(), schedule.front());
  EXPECT_EQ(p["scheduleCodegenMedianMs"].GetDouble(), schedule[rank(50)]);
  EXPECT_EQ(p["scheduleCodegenP95Ms"].GetDouble(), schedule[rank(95)]);
  EXPECT_EQ(p["scheduleCodegenMaxMs"].GetDouble(), schedule.back());
  EXPECT_EQ(p["validationMedianMs"].GetDouble(), validation[rank(50)]);
}

void expect_common_fields(const rapidjson::Document& doc, const std::vector<std::string>& command_line) {
  EXPECT_STREQ(doc["format"].GetString(), "exchange_schedule_bench.results");
  EXPECT_EQ(doc["formatVersion"].GetInt(), 1);
  EXPECT_STREQ(doc["tool"]["name"].GetString(), "exchange_schedule_bench");
  EXPECT_STREQ(doc["tool"]["version"].GetString(), "0.1.0");
  // The command line is recorded as the process received it, with the binary path first and each
  // argument as its own element.
  ASSERT_EQ(doc["commandLine"].Size(), command_line.size());
  for (std::size_t i = 0; i < command_line.size(); ++i)
    EXPECT_EQ(doc["commandLine"][static_cast<rapidjson::SizeType>(i)].GetString(), command_line[i]);
  const std::string start = doc["startTime"].GetString();
  // 24 characters ending in Z fits a UTC time with milliseconds, in the form
  // YYYY-MM-DDTHH:MM:SS.mmmZ.
  EXPECT_EQ(start.size(), 24u) << start;
  EXPECT_TRUE(start.ends_with("Z")) << start;
  EXPECT_GT(doc["host"]["cores"].GetInt(), 0);
  EXPECT_GT(doc["host"]["memoryBytes"].GetUint64(), 0u);
  // The host check assumes Linux: the kernel field must begin with Linux and a space.
  EXPECT_TRUE(std::string(doc["host"]["kernel"].GetString()).starts_with("Linux "));
  EXPECT_GT(doc["peakMemoryBytes"].GetUint64(), 0u);
}

// A case line has three tab-separated fields. The name is discarded, the snapshot file name goes
// to the out-parameter, and the arguments are split on whitespace; a line with no third field
// yields no arguments.
std::vector<std::string> golden_case_args(const std::string& line, std::string& snapshot) {
  std::istringstream fields(line);
  std::string name, args;
  std::getline(fields, name, '\t');
  std::getline(fields, snapshot, '\t');
  std::getline(fields, args);
  std::vector<std::string> words;
  std::istringstream in(args);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST_F(ResultsExport, DocumentCarriesTheFiguresOfEveryLineInEveryGoldenCase) {
  if (!fs::exists(kGolden / "cases.tsv")) GTEST_SKIP() << "no golden outputs beside the project";
  std::ifstream cases(kGolden / "cases.tsv");
  std::size_t compared = 0;
  for (std::string line; std::getline(cases, line);) {
    // Blank lines, such as a trailing one, are skipped so they are not run as a case with no
    // snapshot.
    if (line.empty()) continue;
    std::string snapshot;
    const std::vector<std::string> extra = golden_case_args(line, snapshot);
    SCOPED_TRACE(line);
    const std::string out = path("results.json");
    std::vector<std::string> args{(kGolden / snapshot).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // --export-json goes last, and the recorded command line must include this pair too.
    args.insert(args.end(), {"--export-json", out});
    const ProcessResult run = run_process(kBinary, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const rapidjson::Document doc = parse(slurp(out));
    std::vector<std::string> command_line{kBinary};
    command_line.insert(command_line.end(), args.begin(), args.end());
    expect_common_fields(doc, command_line);

    const auto lines = lines_of(run.out);
    std::vector<std::string> phase_lines;
    // Only lines of phases that passed their invariants count as phase lines; the header line and
    // the total line are left out.
    for (const auto& l : lines)
      if (l.starts_with("phase=") && l.ends_with("invariants=PASS")) phase_lines.push_back(l);
    ASSERT_EQ(doc["phases"].Size(), phase_lines.size());
    // The spaces around the match keep " tiles=16 " from matching inside " tiles=160 ", and they
    // tie the document's snapshot counts to the first printed line.
    EXPECT_NE(lines.front().find(fmt::format(" tiles={} phases={} ", doc["snapshot"]["tiles"].GetUint(),
                                             doc["snapshot"]["phases"].GetUint())),
              std::string::npos);
    EXPECT_EQ(doc["snapshot"]["bytes"].GetUint64(), fs::file_size(kGolden / snapshot));
    // Only the hash's length of 16 characters is checked, not its value.
    EXPECT_EQ(std::string(doc["snapshot"]["hash"].GetString()).size(), 16u);
    // The total is one division of nanoseconds, so its double is the nearest to the written decimal.
    EXPECT_EQ(lines.back(), fmt::format("totalMs={:.3f}", doc["totalMs"].GetDouble()));
    EXPECT_EQ(doc["exitStatus"].GetInt(), 0);
    EXPECT_TRUE(doc["error"].IsNull());
    // On success errorKind is absent altogether; failed runs write it as a string or as null.
    EXPECT_FALSE(doc.HasMember("errorKind"));

    const auto& options = doc["options"];
    const auto has = [&](const char* flag) { return std::ranges::find(extra, flag) != extra.end(); };
    EXPECT_EQ(options["selectWidths"].GetBool(), has("--select-widths"));
    EXPECT_EQ(options["replayCache"].GetBool(), has("--replay-cache"));
    EXPECT_EQ(options["firstIterationOnly"].GetBool(), has("--first-iteration-only"));
    EXPECT_EQ(options["dumpTile"].IsNull(), !has("--dump-tile"));
    // Iterations come from the recorded options, so cases that do not pass --iterations still use
    // the count the run applied.
    const std::size_t iterations = options["iterations"].GetUint64();

    for (rapidjson::SizeType i = 0; i < doc["phases"].Size(); ++i) {
      const auto& p = doc["phases"][i];
      EXPECT_EQ(line_from(p), phase_lines[i]);
      expect_statistics_of_samples(p, iterations);
      // The bounds must nest as endpoint ≤ memory ≤ schedule ≤ horizon, and each gap is the
      // horizon minus its bound.
      const unsigned memory = p["memoryLowerBoundCycles"].GetUint();
      EXPECT_LE(p["endpointLowerBoundCycles"].GetUint(), memory);
      EXPECT_LE(memory, p["horizonCycles"].GetUint());
      EXPECT_EQ(p["memoryLowerBoundGapCycles"].GetUint(), p["horizonCycles"].GetUint() - memory);
      const unsigned schedule = p["scheduleLowerBoundCycles"].GetUint();
      EXPECT_LE(memory, schedule);
      EXPECT_LE(schedule, p["horizonCycles"].GetUint());
      EXPECT_EQ(p["scheduleLowerBoundGapCycles"].GetUint(), p["horizonCycles"].GetUint() - schedule);
      unsigned largest = 0;
      // The schedule bound is the largest of its ingredients, and the memoryElement ingredient
      // equals the memory bound.
      for (const auto& ingredient : p["scheduleBoundIngredients"].GetObject())
        largest = std::max(largest, ingredient.value.GetUint());
      EXPECT_EQ(largest, schedule);
      EXPECT_EQ(p["scheduleBoundIngredients"]["memoryElement"].GetUint(), memory);
      // The stages lie inside the first timed run.
      double stages = 0;
      for (const char* stage : {"greedy", "alignmentRetry", "matchingWaves", "repair", "finish"}) {
        EXPECT_GE(p["stagesMs"][stage].GetDouble(), 0.0) << stage;
        stages += p["stagesMs"][stage].GetDouble();
      }
      EXPECT_GT(stages, 0.0);
      // The relative slack of 1e-9 covers rounding in the sum of five durations, each written at
      // the nanosecond.
      EXPECT_LE(stages, p["samples"]["scheduleCodegenMs"][0].GetDouble() * (1 + 1e-9));
    }
    // Only the document remains in the directory, so no temporary file is left once the document
    // is in place.
    EXPECT_EQ(entries(), std::vector<std::string>{"results.json"});
    ++compared;
  }
  // At least one case must have run, so an empty cases file cannot pass.
  EXPECT_GT(compared, 0u);
}

TEST_F(ResultsExport, ReplacesTheFileOnlyWhenComplete) {
  const std::string snapshot = write("snap.json", kOrdinaryThenPaired);
  // Known content shows whether a later run replaced the file.
  const std::string out = write("results.json", "previous");

  // A usage error writes nothing.
  ProcessResult run = run_process(kBinary, {snapshot, "--export-json", out, "--warmup", "x"});
  // Usage errors exit with 2 and leave the old content untouched.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(slurp(out), "previous");
  // The trace path spells the same file differently, through a "." component, so the check has to
  // recognise the file, not just compare the strings.
  run = run_process(kBinary, {snapshot, "--export-json", out, "--export-trace", (dir_ / "." / "results.json").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--export-json and --export-trace name the same file"), std::string::npos) << run.err;
  EXPECT_EQ(slurp(out), "previous");

  // A successful run replaces the content with a complete document for the one selected phase.
  run = run_process(kBinary, {snapshot, "--phase", "1", "--iterations", "3", "--export-json", out});
  ASSERT_EQ(run.status, 0) << run.err;
  const rapidjson::Document doc = parse(slurp(out));
  EXPECT_EQ(doc["phases"].Size(), 1u);
  EXPECT_EQ(doc["options"]["iterations"].GetUint(), 3u);
  EXPECT_EQ(doc["options"]["phases"][0].GetUint(), 1u);
  // Only the snapshot and the results remain, so no temporary file outlives the replacement.
  EXPECT_EQ(entries(), (std::vector<std::string>{"results.json", "snap.json"}));
}

// Every number outside strings: durations have at most six decimals (the
// nanosecond), none has an exponent.
TEST_F(ResultsExport, DurationsAreWrittenAtTheNanosecond) {
  const std::string snapshot = write("snap.json", kOrdinaryThenPaired);
  const std::string out = path("results.json");
  const ProcessResult run = run_process(kBinary, {snapshot, "--iterations", "20", "--export-json", out});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each JSON string, escaped quotes included, becomes "" first, so digits inside paths, hashes
  // and fingerprints are not counted as numbers.
  const std::string text = std::regex_replace(slurp(out), std::regex(R"("(?:[^"\\]|\\.)*")"), "\"\"");
  // number takes any run that starts with a digit, exponent letters and signs included. plain
  // accepts an integer, or a fraction of one to six decimals ending in a non-zero digit. So 1e-05,
  // 0.1230 and 1.0 are rejected, while 0.5 and 12.345678 pass.
  const std::regex number(R"(-?[0-9][0-9.eE+-]*)"), plain(R"(-?[0-9]+(\.[0-9]{0,5}[1-9])?)");
  std::size_t numbers = 0, fractions = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
    EXPECT_TRUE(std::regex_match(it->str(), plain)) << it->str();
    ++numbers;
    fractions += it->str().find('.') != std::string::npos;
  }
  // 2 phases × (5 figures + 40 samples + 5 stages) and the total, most with a fraction.
  EXPECT_GT(numbers, 100u);
  EXPECT_GT(fractions, 50u);
  const rapidjson::Document doc = parse(slurp(out));
  const auto lines = lines_of(run.out);
  for (rapidjson::SizeType i = 0; i < doc["phases"].Size(); ++i) EXPECT_EQ(line_from(doc["phases"][i]), lines.at(1 + i));
}

TEST_F(ResultsExport, FailedRunRecordsItsCompletedPhasesAndErrorChain) {
  const std::string snapshot = write("snap.json", kOrdinaryThenPaired);
  const std::string out = path("results.json");
  // The run must fail after one phase has completed, so the document holds that phase only.
  const ProcessResult run = run_process(kBinary, {snapshot, "--select-widths", "--export-json", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: invalid exchange-schedule snapshot: width selection requires an ordinary-transfer capture\n");
  const rapidjson::Document doc = parse(slurp(out));
  ASSERT_EQ(doc["phases"].Size(), 1u);
  EXPECT_EQ(doc["phases"][0]["phase"].GetUint(), 1u);
  EXPECT_EQ(line_from(doc["phases"][0]), lines_of(run.out).at(1));
  // A failed run records no total: totalMs is present but null.
  EXPECT_TRUE(doc["totalMs"].IsNull());
  EXPECT_EQ(doc["exitStatus"].GetInt(), 1);
  // The error is an array holding the message chain; this failure has a single message.
  ASSERT_EQ(doc["error"].Size(), 1u);
  EXPECT_STREQ(doc["error"][0].GetString(),
               "invalid exchange-schedule snapshot: width selection requires an ordinary-transfer capture");
  // The chain started from a lowering error, whose kind is kept.
  EXPECT_STREQ(doc["errorKind"].GetString(), "InvalidSnapshot");

  // A snapshot that cannot be opened: the chain and null snapshot figures.
  const std::string missing = path("missing.json");
  // The document from the previous run is replaced by this failure's document.
  const ProcessResult failed = run_process(kBinary, {missing, "--export-json", out});
  EXPECT_EQ(failed.status, 1);
  const rapidjson::Document none = parse(slurp(out));
  EXPECT_EQ(none["phases"].Size(), 0u);
  // Opening the snapshot fails with two messages; the first names the path, and the second is not
  // checked.
  ASSERT_EQ(none["error"].Size(), 2u);
  EXPECT_EQ(none["error"][0].GetString(), "open " + missing);
  // errorKind is null because the chain does not start from a lowering error.
  EXPECT_TRUE(none["errorKind"].IsNull());
  // The snapshot was never read, so each of its figures is null.
  EXPECT_TRUE(none["snapshot"]["bytes"].IsNull());
  EXPECT_TRUE(none["snapshot"]["hash"].IsNull());
  EXPECT_TRUE(none["snapshot"]["tiles"].IsNull());
  EXPECT_TRUE(none["snapshot"]["phases"].IsNull());
  // No missing.json was created and no temporary file remains.
  EXPECT_EQ(entries(), (std::vector<std::string>{"results.json", "snap.json"}));
}

// The kind of the lowering error a failed run's chain started from, whether
// a phase failed or the snapshot did; null for the driver's own errors.
TEST_F(ResultsExport, FailedRunsRecordTheKindOfTheirError) {
  const struct {
    const char* name;
    std::string snapshot;
    std::vector<std::string> options;
    std::string message;
    std::optional<std::string> kind;
  } cases[] = {
      {"multicast beyond tile memory",
       R"({"schema_version":3,"tile_count":4,"phases":[{"phase":5,"transfers":[{"source":0,"source_addresses":[0],)"
       R"("destinations":[{"tile":1,"address":1048576},{"tile":2,"address":0}],"words":8,"width":"Word32"}]}]})",
       {}, "", "Exchange"},
      {"invalid snapshot", R"({"schema_version":2,"tile_count":4,"phases":[]})", {},
       "invalid exchange-schedule snapshot: unsupported schema version 2 (expected 3)", "InvalidSnapshot"},
      {"dump tile out of range", kOrdinaryThenPaired, {"--phase", "1", "--dump-tile", "99"},
       "logical tile 99 is out of range", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites snap.json, so a case reads only its own snapshot.
    const std::string snapshot = write("snap.json", c.snapshot);
    const std::string out = path("results.json");
    std::vector<std::string> args{snapshot, "--export-json", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult run = run_process(kBinary, args);
    EXPECT_EQ(run.status, 1);
    const rapidjson::Document doc = parse(slurp(out));
    EXPECT_EQ(doc["exitStatus"].GetInt(), 1);
    ASSERT_EQ(doc["error"].Size(), 1u) << run.err;
    // The multicast case gives no message to compare; the stderr check below still ties its
    // document to what the run printed.
    if (!c.message.empty()) {
      EXPECT_STREQ(doc["error"][0].GetString(), c.message.c_str());
    }
    // Stderr is "Error: " followed by the chain's single message, so the document and stderr carry
    // the same text.
    EXPECT_EQ(run.err, fmt::format("Error: {}\n", doc["error"][0].GetString()));
    if (c.kind) {
      EXPECT_STREQ(doc["errorKind"].GetString(), c.kind->c_str());
    } else {
      EXPECT_TRUE(doc["errorKind"].IsNull());
    }
    // The new member comes last; the members before it are as they were.
    const std::string text = slurp(out);
    // The exact layout is checked: two-space indentation, with exitStatus followed by the error
    // array.
    EXPECT_NE(text.find("\n  \"exitStatus\": 1,\n  \"error\": ["), std::string::npos) << text;
    // The text must end with errorKind, as a quoted string or null, then the closing brace and a
    // newline; the doubled brace in the format is one literal brace.
    EXPECT_TRUE(text.ends_with(fmt::format("],\n  \"errorKind\": {}\n}}\n", c.kind ? "\"" + *c.kind + "\"" : "null")))
        << text;
  }
}

TEST_F(ResultsExport, UnwritablePathFailsBeforeAnyWork) {
  const std::string snapshot = write("snap.json", kOrdinaryThenPaired);
  // Two outputs that cannot be created: a file in a directory that does not exist, and the test
  // directory itself.
  for (const std::string& out : {path("no-such-dir/results.json"), dir_.string()}) {
    SCOPED_TRACE(out);
    for (const char* option : {"--export-json", "--export-trace"}) {
      const ProcessResult run = run_process(kBinary, {snapshot, option, out});
      EXPECT_EQ(run.status, 1);
      // Nothing on stdout: no phase line is printed before the output file is created.
      EXPECT_EQ(run.out, "");
      // The cause carries the system's error text and number: 2 when the directory is missing, 21
      // when the path is a directory.
      const std::string cause = out == dir_.string() ? "Is a directory (os error 21)"
                                                     : "No such file or directory (os error 2)";
      // The file being created is a temporary one beside the target, named from the target plus a
      // dot and ending in .tmp; the middle of the name is not checked.
      EXPECT_TRUE(run.err.starts_with("Error: create " + out + ".")) << run.err;
      EXPECT_TRUE(run.err.ends_with(".tmp\n\nCaused by:\n    " + cause + "\n")) << run.err;
    }
  }
  // None of the failed attempts left anything behind; only the snapshot remains.
  EXPECT_EQ(entries(), std::vector<std::string>{"snap.json"});
}

}  // namespace
