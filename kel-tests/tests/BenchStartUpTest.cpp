// End-to-end start-up behaviour of the real benchmark binary: messages, order
// of checks and exit statuses, tried as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <regex>

#include "ProcessRunner.h"

namespace {

namespace fs = std::filesystem;
using kel_tests::testing::run_process;

const std::string kBinary = KEL_BENCH_BINARY;

// Tiles 0..7; phases 3 and 7, each one small transfer; phase 3 reads three
// Repeat iterations.
constexpr const char* kTwoPhases = R"({"schema_version":3,"tile_count":8,"phases":[
 {"phase":7,"transfers":[{"source":0,"source_addresses":[0],"destinations":[{"tile":1,"address":0}],"words":4,"width":"Word32"}]},
 {"phase":3,"transfers":[{"source":2,"source_addresses":[0,64,128],"destinations":[{"tile":3,"address":4096}],"words":4,"width":"Word32"}]}]})";

// Each test gets a fresh scratch directory for its snapshots: SetUp creates it and TearDown
// deletes it with everything written into it, so no file carries over from one test to the next.
class BenchStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test processes running at once from sharing or deleting each
    // other's directory; tests within one process reuse the name, one after another.
    dir_ = fs::temp_directory_path() / ("kel-startup-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes content to name inside the scratch directory and returns the full path for use as the
  // binary's argument. An existing file of that name is truncated, and an empty string gives an
  // empty file.
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // Binary mode writes the bytes exactly as given. The temporary stream is closed at the end of
    // this statement, so the file is complete before any run_process call reads it.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

// One failing start-up: the snapshot to write, the options placed after its path, the expected
// first line of standard error and the expected exit status.
struct ErrorCase {
  const char* name;
  const char* snapshot;  // nullptr: the path does not exist
  std::vector<std::string> args;
  // Only the first "{}" is replaced, with the snapshot path the binary was given.
  std::string first_err_line;  // "{}" stands for the snapshot path
  int status;
};

TEST_F(BenchStartUp, ErrorsGiveTheirMessageAndStatus) {
  // The cases fix the order of the checks. With no file at all, "--iterations 0" is still the
  // error reported, so options are checked before the file is opened. 65536 tiles fails in
  // parsing, while 1473 parses and fails validation. With --first-iteration-only, the unaligned
  // second-iteration address 0x6 is still rejected, so the cut comes after validation. "--phase 9
  // --phase 4" names phase 4, so missing phases are reported in ascending order rather than
  // argument order.
  const std::vector<ErrorCase> cases = {
      {"iterations zero before open", nullptr, {"--iterations", "0"}, "Error: --iterations must be nonzero", 1},
      {"missing file", nullptr, {}, "Error: open {}", 1},
      {"empty file", "", {}, "Error: parse {}", 1},
      {"not json", "{\"schema_version\":3,", {}, "Error: parse {}", 1},
      {"trailing value", "{\"schema_version\":3,\"tile_count\":1,\"phases\":[]} 1", {}, "Error: parse {}", 1},
      {"tile count beyond 16 bits", "{\"schema_version\":3,\"tile_count\":65536,\"phases\":[]}", {},
       "Error: parse {}", 1},
      {"schema version", "{\"schema_version\":2,\"tile_count\":0,\"phases\":[]}", {},
       "Error: invalid exchange-schedule snapshot: unsupported schema version 2 (expected 3)", 1},
      {"tile count zero", "{\"schema_version\":3,\"tile_count\":0,\"phases\":[]}", {},
       "Error: invalid exchange-schedule snapshot: tile count 0 is outside the R817 topology", 1},
      {"tile count 1473", "{\"schema_version\":3,\"tile_count\":1473,\"phases\":[]}", {},
       "Error: invalid exchange-schedule snapshot: tile count 1473 is outside the R817 topology", 1},
      {"duplicate phase", "{\"schema_version\":3,\"tile_count\":4,\"phases\":[{\"phase\":5,\"transfers\":[]},"
                          "{\"phase\":5,\"transfers\":[]}]}",
       {}, "Error: invalid exchange-schedule snapshot: duplicate phase 5", 1},
      {"first-iteration cut after validation",
       "{\"schema_version\":3,\"tile_count\":4,\"phases\":[{\"phase\":5,\"transfers\":[{\"source\":0,"
       "\"source_addresses\":[0,6],\"destinations\":[{\"tile\":1,\"address\":0}],\"words\":1,\"width\":\"Word32\"}]}]}",
       {"--first-iteration-only"},
       "Error: invalid exchange-schedule snapshot: phase 5 transfer 0 has unaligned source address 0x6", 1},
      {"duplicate --phase", kTwoPhases, {"--phase", "7", "--phase", "7"},
       "Error: --phase contains a duplicate phase ID", 1},
      {"one --phase missing", kTwoPhases, {"--phase", "9", "--phase", "3"},
       "Error: snapshot does not contain phase 9", 1},
      {"missing named ascending", kTwoPhases, {"--phase", "9", "--phase", "4"},
       "Error: snapshot does not contain phase 4", 1},
      {"largest phase id", kTwoPhases, {"--phase", "4294967295"},
       "Error: snapshot does not contain phase 4294967295", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with a null snapshot gets a path that is never written. Other cases name their file
    // after the case, so each case reads its own file.
    const std::string path =
        c.snapshot ? write(std::string(c.name) + ".json", c.snapshot) : (dir_ / "does-not-exist.json").string();
    // The snapshot path is the first positional argument, and the case's options follow it.
    std::vector<std::string> args{path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_process(kBinary, args);
    std::string expected = c.first_err_line;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, path);
    // On a mismatch the whole of standard error is printed, including any "Caused by" lines below
    // the first.
    EXPECT_EQ(result.first_err_line(), expected) << result.err;
    EXPECT_EQ(result.status, c.status);
    // A failed start-up prints nothing on standard output.
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(BenchStartUp, OpenAndParseErrorsCarryTheirCause) {
  const auto missing = (dir_ / "nope.json").string();
  auto result = run_process(kBinary, {missing});
  // An open error carries the OS error text and number as its cause: ENOENT is error 2.
  EXPECT_EQ(result.err, "Error: open " + missing + "\n\nCaused by:\n    No such file or directory (os error 2)\n");

  const auto broken = write("broken.json", "{\n  \"schema_version\": 3,\n  \"tile_count\": 8\n}\n");
  result = run_process(kBinary, {broken});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("Error: parse " + broken + "\n\nCaused by:\n    missing field `phases`"))
      << result.err;
  EXPECT_NE(result.err.find("line 4"), std::string::npos) << result.err;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

// Every malformed command line exits with status 2, prints a usage text on standard error and
// writes nothing on standard output. This holds for repeated options, flags given a value,
// out-of-range or non-numeric numbers, unknown options, short forms and a second snapshot.
TEST_F(BenchStartUp, UsageErrorsExitTwoOnStandardError) {
  // The snapshot is valid, so in each case the arguments are the only thing that can fail.
  const auto path = write("ok.json", kTwoPhases);
  const std::vector<UsageCase> cases = {
      {"no snapshot", {}},
      {"negative phase", {path, "--phase", "-1"}},
      {"phase beyond 32 bits", {path, "--phase", "4294967296"}},
      {"phase not a number", {path, "--phase", "x"}},
      {"phase without value", {path, "--phase"}},
      {"relocate beyond 32 bits", {path, "--relocate-by", "4294967296"}},
      {"warmup twice", {path, "--warmup", "1", "--warmup", "2"}},
      {"iterations twice", {path, "--iterations", "1", "--iterations", "1"}},
      {"flag twice", {path, "--select-widths", "--select-widths"}},
      {"flag with value", {path, "--first-iteration-only=true"}},
      {"one value per --phase", {path, "--phase", "1", "2"}},
      {"negative warmup", {path, "--warmup", "-3"}},
      {"dump tile not a number", {path, "--dump-tile", "1.5"}},
      {"unknown option", {path, "--verbose"}},
      {"short form", {path, "-i", "2"}},
      {"two snapshots", {path, path}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_process(kBinary, c.args);
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage"), std::string::npos) << result.err;
  }
}

// Both -V and --version print the name and version on standard output.
TEST_F(BenchStartUp, HelpAndVersionGoToStandardOutput) {
  auto result = run_process(kBinary, {"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "kel-tests 0.1.0\n");
  result = run_process(kBinary, {"-V"});
  EXPECT_EQ(result.out, "kel-tests 0.1.0\n");

  result = run_process(kBinary, {"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string help = result.out;
  // The order is checked by searching for each text from one past the start of the previous match.
  // A text that is missing or that appears only earlier fails the assertion.
  std::size_t at = 0;
  // The help lists every option with its verbatim text, in this order.
  for (const char* text : {
           "Replay and validate production exchange scheduling without KEL hardware",
           "JSON snapshot written by kel-trivial-test --export-exchange-schedule",
           "--phase <PHASES>",
           "Restrict the benchmark to these physical exchange phase IDs",
           "--warmup <WARMUP>=0",
           "Untimed scheduler/codegen runs before measurement",
           "--iterations <ITERATIONS>=1",
           "Timed scheduler/codegen runs per selected phase",
           "--first-iteration-only",
           "Ignore sender addresses after the first Repeat iteration. This reproduces the unsafe scheduler "
           "behavior used before Repeat-aware memory-element hazard checking",
           "--select-widths",
           "Include the production comparison of ordinary and paired transfers",
           "--replay-cache",
           "Populate the production recipe cache before timing, then measure replay",
           "--relocate-by <RELOCATE_BY>=0",
           "Relocate every source/destination by this many bytes after cache warmup",
           "--dump-tile <DUMP_TILE>",
           "Decode the generated exchange program for this logical tile",
       }) {
    const auto found = help.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << help;
    at = found + 1;
  }
}

// Phases are listed in snapshot order, not sorted. The destinations count sums over a phase's
// transfers: phase 9 has 2 and 1, giving 3. Phase 40 has two source addresses but shows 1
// destination, so Repeat iterations are not multiplied in.
TEST_F(BenchStartUp, ListPhasesShowsEveryPhaseAndSchedulesNothing) {
  // Ids out of order and with gaps, a multicast and an empty phase.
  const auto path = write("list.json", R"({"schema_version":3,"tile_count":8,"phases":[
 {"phase":9,"transfers":[{"source":0,"source_addresses":[0],"destinations":[{"tile":1,"address":0},{"tile":2,"address":0}],"words":4,"width":"Word32"},
                         {"source":3,"source_addresses":[0],"destinations":[{"tile":4,"address":64}],"words":4,"width":"Word32"}]},
 {"phase":2,"transfers":[]},
 {"phase":40,"transfers":[{"source":5,"source_addresses":[0,64],"destinations":[{"tile":6,"address":4096}],"words":4,"width":"Word32"}]}]})");
  auto result = run_process(kBinary, {path, "--list-phases"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "phase=9 transfers=2 destinations=3\n"
            "phase=2 transfers=0 destinations=0\n"
            "phase=40 transfers=1 destinations=1\n");

  // A snapshot without phases lists nothing.
  result = run_process(kBinary, {write("none.json", R"({"schema_version":3,"tile_count":8,"phases":[]})"), "--list-phases"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");

  // The snapshot's errors are those of a run.
  for (const std::string& snapshot : {std::string("{"), std::string(R"({"schema_version":2,"tile_count":8,"phases":[]})")}) {
    // The same file name is rewritten for each snapshot. Listing must fail exactly as a plain run
    // of that file does, with status 1 and identical standard error.
    const auto bad = write("bad.json", snapshot);
    const auto listed = run_process(kBinary, {bad, "--list-phases"});
    const auto run = run_process(kBinary, {bad});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, run.err);
    EXPECT_EQ(listed.out, "");
  }

  // Run options with a listing are usage errors naming the option.
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {"--phase", "9"}, {"--iterations", "2"}, {"--select-widths"}, {"--export-json", (dir_ / "x.json").string()},
           {"--dump-tile", "0"}, {"--list-phases"}, {"--list-phases=yes"}}) {
    // The trace names the added option, because the rest of the command line is the same for every
    // case.
    SCOPED_TRACE(extra.front());
    std::vector<std::string> args{path, "--list-phases"};
    args.insert(args.end(), extra.begin(), extra.end());
    result = run_process(kBinary, args);
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_EQ(result.out, "");
    // The first error line must name the option. Cutting at '=' turns "--list-phases=yes" into
    // "--list-phases". When there is no '=', find returns npos and substr keeps the whole string.
    EXPECT_NE(result.first_err_line().find(extra.front().substr(0, extra.front().find('='))), std::string::npos)
        << result.err;
  }
  // The --export-json case must fail before any output file is created.
  EXPECT_FALSE(fs::exists(dir_ / "x.json"));

  // The option's help line follows the other options' lines.
  const std::string help = run_process(kBinary, {"--help"}).out;
  // The listing option's help text comes after the --dump-tile entry.
  EXPECT_GT(help.find("--list-phases"), help.find("--dump-tile <DUMP_TILE>"));
  EXPECT_NE(help.find("List each phase of the snapshot (id, transfers, destinations) and schedule nothing"),
            std::string::npos);
}

// The first output line echoes the snapshot path, the tile count, the number of selected phases,
// warmup, iterations, and repeatAware, which is false only under --first-iteration-only. A totalMs
// line with three decimals follows.
TEST_F(BenchStartUp, HeaderReportsTheSelection) {
  const auto path = write("two.json", kTwoPhases);
  // The timing varies from run to run, so only its format is checked.
  const std::regex total("totalMs=[0-9]+\\.[0-9]{3}\n");
  struct Case {
    std::vector<std::string> args;
    std::string header;
  } cases[] = {
      {{}, "tiles=8 phases=2 warmup=0 iterations=1 repeatAware=true"},
      {{"--phase", "3"}, "tiles=8 phases=1 warmup=0 iterations=1 repeatAware=true"},
      {{"--phase", "3", "--phase", "7", "--warmup", "2", "--iterations", "5"},
       "tiles=8 phases=2 warmup=2 iterations=5 repeatAware=true"},
      {{"--first-iteration-only"}, "tiles=8 phases=2 warmup=0 iterations=1 repeatAware=false"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_process(kBinary, args);
    ASSERT_EQ(result.status, 0) << result.err;
    // Everything up to the first newline is the header. The totalMs line is searched for in the
    // rest, which may hold other lines too.
    const auto newline = result.out.find('\n');
    EXPECT_EQ(result.out.substr(0, newline), "snapshot=" + path + " " + c.header);
    EXPECT_TRUE(std::regex_search(result.out.substr(newline + 1), total)) << result.out;
  }

  // With no phases, regex_match on the whole output requires exactly the header and the totalMs
  // line and nothing else.
  const auto empty = write("empty-phases.json", R"({"schema_version":3,"tile_count":1,"phases":[]})");
  const auto result = run_process(kBinary, {empty});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.out, std::regex("snapshot=" + empty +
                                                      " tiles=1 phases=0 warmup=0 iterations=1 repeatAware=true\n"
                                                      "totalMs=[0-9]+\\.[0-9]{3}\n")))
      << result.out;
}

TEST_F(BenchStartUp, BundledExampleRuns) {
  // The example bundled in the source tree must run successfully as shipped.
  const auto result = run_process(kBinary, {std::string(KEL_SOURCE_DIR) + "/examples/small.json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("snapshot=")) << result.out;
}

}  // namespace

namespace {

// Every file of the public JSON parsing suite is either malformed JSON or not
// a snapshot: each must end in the parse error with status 1, never a crash.
TEST(BenchJsonSuite, EveryFileIsAParseError) {
  // The suite is looked for one level above the project's source directory, next to it.
  const fs::path suite = fs::path(KEL_SOURCE_DIR) / ".." / "shared" / "json-parsing-suite" / "test_parsing";
  // If the suite is not present, the test is skipped rather than failed.
  if (!fs::is_directory(suite)) GTEST_SKIP() << "no JSON parsing suite beside the project";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(suite)) files.push_back(entry.path());
  // Sorting makes the runs, and any failures reported, follow the same order on every file system.
  std::sort(files.begin(), files.end());
  // An existing but empty directory is a failure, not a pass with nothing run.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const auto result = run_process(kBinary, {file.string()});
    EXPECT_EQ(result.status, 1) << file;
    // Whatever the file contains, the first error line names only the path. The parser's detail
    // belongs on the cause lines below it.
    EXPECT_EQ(result.first_err_line(), "Error: parse " + file.string()) << result.err;
  }
}

}  // namespace
