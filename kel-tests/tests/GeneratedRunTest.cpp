// End-to-end runs over generated snapshots: the real generator writes a
// snapshot, the real benchmark lowers it, and every phase must validate; two
// benchmark processes must agree on everything but the timings, and the dumped
// tile programs must decode to their tiles' horizons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ProcessRunner.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_codegen/exchange/SnapshotReader.h"
#include "kel_exchange/diagnostic/PlanProgramDiagnostic.h"
#include "kel_tests/gen/SnapshotGenerator.h"
#include "kel_tests/gen/WorkloadFamily.h"

namespace {

namespace fs = std::filesystem;
using kel_codegen::exchange::ExchangeItemWidth;
using kel_tests::gen::WorkloadFamily;
using kel_tests::testing::ProcessResult;
using kel_tests::testing::run_process;
using kel_tests::testing::slurp;

const std::string kGenerator = KEL_GEN_BINARY;
const std::string kBench = KEL_BENCH_BINARY;

// Every "Ms=<digits>.<digits>" becomes "Ms=T". (Plain scanning: <regex>
// trips a false uninitialised-use warning of GCC 12 in sanitizer builds.)
std::string without_timings(const std::string& out) {
  // Copies `out` one character at a time and replaces only the digit run after each "Ms=". For
  // example, "totalMs=12.50 phase" becomes "totalMs=T phase", so two runs whose outputs differ
  // only in measured times compare equal.
  std::string result;
  for (std::size_t i = 0; i < out.size();) {
    if (out.compare(i, 3, "Ms=") == 0) {
      std::size_t j = i + 3;
      while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == '.')) ++j;
      // The replacement happens only when at least one digit or dot follows "Ms=". Text such as
      // "Ms=x" falls through and is copied unchanged, one character at a time.
      if (j > i + 3) {
        result += "Ms=T";
        i = j;
        continue;
      }
    }
    result += out[i++];
  }
  return result;
}

// The decimal number that follows `key` in `line`.
unsigned long number_after(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  EXPECT_NE(at, std::string::npos) << line;
  // If the key is missing, a test failure has already been recorded and 0 is returned, rather than
  // calling substr at npos. Otherwise stoul reads the leading digits after the key, so "
  // memoryEnd=42 x" with key " memoryEnd=" gives 42.
  return at == std::string::npos ? 0 : std::stoul(line.substr(at + key.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every phase line of the run, after checking that there are `phases` of them
// and that each ends in "invariants=PASS".
std::vector<std::string> passed_phase_lines(const ProcessResult& run, std::size_t phases) {
  // A nonzero exit is recorded as a failure, but the output is still scanned so that later checks
  // can report what was printed.
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> found;
  for (const std::string& line : lines_of(run.out))
    if (line.starts_with("phase=") && line.find(" transfers=") != std::string::npos) {
      EXPECT_TRUE(line.ends_with(" invariants=PASS")) << line;
      found.push_back(line);
    }
  EXPECT_EQ(found.size(), phases) << run.out;
  const auto lines = lines_of(run.out);
  EXPECT_TRUE(!lines.empty() && lines.back().starts_with("totalMs=")) << run.out;
  // The lines are returned in output order. Callers index them in parallel with other per-phase
  // data, such as search entries and replayed lines.
  return found;
}

// Each test gets its own temporary directory, named from the process id and the test name. This
// keeps test processes that run at the same time apart. The directory and everything written into
// it are removed in TearDown.
class GeneratedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterised test names contain '/', for example "Suite/Name/Param". Replacing '/' keeps
    // the name a single path component.
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = fs::temp_directory_path() / ("kel-generated-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  /// Runs the generator with `args` into a new file and returns its path.
  std::string generate(const std::vector<std::string>& args) {
    // files_ numbers the snapshots, so repeated generate calls in one test never overwrite each
    // other.
    const std::string path = (dir_ / ("snapshot-" + std::to_string(files_++) + ".json")).string();
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--output", path});
    const ProcessResult gen = run_process(kGenerator, all);
    EXPECT_EQ(gen.status, 0) << gen.err;
    // When writing to a file via --output, the generator is expected to print nothing on standard
    // output.
    EXPECT_TRUE(gen.out.empty());
    return path;
  }

  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned. Writing the same name again replaces the earlier
    // content.
    std::ofstream(path) << content;
    return path.string();
  }

  fs::path dir_;
  int files_ = 0;
};

// Combines the temporary-directory fixture with a WorkloadFamily parameter. This gives each family
// its own test and its own directory.
class FamilyRun : public GeneratedRun, public ::testing::WithParamInterface<WorkloadFamily> {};

TEST_P(FamilyRun, EveryPhaseValidatesAndSeparateProcessesAgree) {
  const std::string family(kel_tests::gen::workload_family_name(GetParam()));
  struct Size {
    int tiles;
    int transfers;
  } sizes[] = {{1, 10}, {7, 40}, {64, 120}};
  // Each size gets a fresh snapshot. The last tile (tiles - 1) is dumped, so the dump path is
  // exercised at every size, including the single-tile case.
  for (const Size size : sizes) {
    // Fewer tiles than the family needs are a usage error (below).
    if (size.tiles < kel_tests::gen::workload_family_least_tiles(GetParam())) continue;
    SCOPED_TRACE(::testing::Message() << family << " tiles=" << size.tiles);
    const std::string snapshot = generate({"--family", family, "--tiles", std::to_string(size.tiles), "--phases", "3",
                                           "--transfers", std::to_string(size.transfers), "--max-words", "2048"});
    const std::vector<std::string> args{snapshot, "--iterations", "2", "--dump-tile",
                                        std::to_string(size.tiles - 1)};
    const ProcessResult a = run_process(kBench, args);
    passed_phase_lines(a, 3);
    // Only the 64-tile size is run a second time. Its whole output, with timings masked, must
    // match the first process byte for byte.
    if (size.tiles < 64) continue;
    const ProcessResult b = run_process(kBench, args);
    EXPECT_EQ(without_timings(a.out), without_timings(b.out));
  }
}

// gtest parameter names may hold only letters, digits and underscores, so dashes are removed. For
// example, "paired-convertible" becomes "pairedconvertible".
INSTANTIATE_TEST_SUITE_P(Families, FamilyRun, ::testing::ValuesIn(kel_tests::gen::kWorkloadFamilies),
                         [](const auto& family) {
                           std::string name(kel_tests::gen::workload_family_name(family.param));
                           std::erase(name, '-');
                           return name;
                         });

TEST_F(GeneratedRun, EmptyPhasesAndASingleTileLowerToEmptyPrograms) {
  const struct {
    std::string tiles;
    std::string transfers;
  } cases[] = {{"16", "0"}, {"1", "50"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tiles);
    const std::string snapshot =
        generate({"--family", "mix", "--tiles", c.tiles, "--phases", "2", "--transfers", c.transfers});
    for (const std::string& line : passed_phase_lines(run_process(kBench, {snapshot}), 2)) {
      EXPECT_NE(line.find(" transfers=0 destinations=0 "), std::string::npos) << line;
      EXPECT_NE(line.find(" horizonCycles=0 "), std::string::npos) << line;
    }
  }
}

TEST_F(GeneratedRun, TheWholeBoardLowersEveryOrdinaryFamilyAfterRelocation) {
  // The generator keeps every block below 768 KiB, so moving the snapshot by
  // 256 KiB still reaches only addresses a receive pointer can hold.
  for (const WorkloadFamily family : kel_tests::gen::kWorkloadFamilies) {
    if (family == WorkloadFamily::Paired || family == WorkloadFamily::Mix) continue;
    const std::string name(kel_tests::gen::workload_family_name(family));
    SCOPED_TRACE(name);
    const std::string snapshot = generate(
        {"--family", name, "--tiles", "1472", "--phases", "2", "--transfers", "60", "--max-words", "4148"});
    // 262144 bytes is the 256 KiB shift described above. Both phases must still pass the
    // invariants after the move.
    passed_phase_lines(run_process(kBench, {snapshot, "--relocate-by", "262144"}), 2);
  }
}

TEST_F(GeneratedRun, WidthSelectionAndReplayOverConvertibleTransfers) {
  const std::string snapshot =
      generate({"--family", "paired-convertible", "--tiles", "64", "--phases", "2", "--transfers", "40"});
  const auto lines =
      passed_phase_lines(run_process(kBench, {snapshot, "--select-widths", "--replay-cache", "--iterations", "2"}), 2);
  // With --replay-cache and two iterations, every phase line must report reused=true.
  for (const std::string& line : lines) EXPECT_NE(line.find(" reused=true "), std::string::npos) << line;
}

TEST_F(GeneratedRun, MixedPairedAndOrdinaryTransfersOnSharedReceiversAcrossTheBoard) {
  const std::string snapshot =
      generate({"--family", "paired", "--tiles", "1472", "--phases", "2", "--transfers", "120", "--seed", "3"});
  // The phases really mix the widths on shared receivers.
  const auto parsed = kel_codegen::exchange::parse_snapshot(slurp(snapshot));
  ASSERT_TRUE(parsed.has_value());
  for (const auto& problem : parsed->phases) {
    // These are the tiles that receive at least one Paired64 transfer in this phase.
    std::set<std::uint16_t> paired_receivers;
    for (const auto& t : problem.transfers)
      if (t.width == ExchangeItemWidth::Paired64)
        for (const auto& d : t.destinations) paired_receivers.insert(d.tile);
    std::size_t shared = 0;
    for (const auto& t : problem.transfers)
      if (t.width == ExchangeItemWidth::Word32)
        shared += std::ranges::count_if(t.destinations, [&](const auto& d) { return paired_receivers.contains(d.tile); });
    EXPECT_GT(paired_receivers.size(), 40u);
    EXPECT_GT(shared, 20u);
  }
  passed_phase_lines(run_process(kBench, {snapshot, "--iterations", "2"}), 2);
}

TEST_F(GeneratedRun, ReducedSharedPairReceiverCases) {
  // Reduced from generated paired phases that a working state of the
  // scheduler failed with "incompatible simultaneous receive controls": a tile
  // receives a paired transfer through a row without a source selection of
  // its own and, in the same phase, another transfer that selects a source
  // on it.
  const struct {
    const char* name;
    const char* snapshot;
  } cases[] = {
      {"ordinary beside paired", R"({"schema_version": 3, "tile_count": 4, "phases": [
  {"phase": 7, "transfers": [
    {"source": 3, "source_addresses": [191616], "destinations": [{"tile": 1, "address": 85328}], "words": 311, "width": "Word32"},
    {"source": 3, "source_addresses": [193416], "destinations": [{"tile": 0, "address": 86584}, {"tile": 1, "address": 86584}], "words": 200, "width": "Paired64"}
  ]}]})"},
      {"two paired into one pair", R"({"schema_version": 3, "tile_count": 1472, "phases": [
  {"phase": 4, "transfers": [
    {"source": 295, "source_addresses": [165112], "destinations": [{"tile": 1036, "address": 62632}, {"tile": 1037, "address": 62632}], "words": 1024, "width": "Paired64"},
    {"source": 847, "source_addresses": [142080], "destinations": [{"tile": 1036, "address": 66728}, {"tile": 1037, "address": 66728}], "words": 214, "width": "Paired64"}
  ]}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is written to the same "case.json", replacing the previous case. Each case holds
    // one phase, so exactly one passing phase line is expected.
    passed_phase_lines(run_process(kBench, {write("case.json", c.snapshot), "--iterations", "2"}), 1);
  }
}

TEST_F(GeneratedRun, DumpedProgramsEndAtTheTilesHorizon) {
  const std::string snapshot =
      generate({"--family", "broadcast", "--tiles", "12", "--phases", "2", "--transfers", "12", "--seed", "5"});
  const ProcessResult run = run_process(kBench, {snapshot, "--dump-tile", "4"});
  const auto phases = passed_phase_lines(run, 2);
  // Per phase: activities, the program header, one line per instruction; the
  // program's Return stands at or after the end of every activity.
  std::size_t programs = 0;
  // These three values track tile 4 within one phase. They are the latest memoryEnd of its
  // activities, the text of its last instruction and that instruction's cycle. They are checked
  // and reset when the phase's summary line arrives, which therefore has to follow that phase's
  // dump lines.
  unsigned long latest_activity = 0;
  std::string last_instruction;
  unsigned long return_cycle = 0;
  for (const std::string& line : lines_of(run.out)) {
    // Activity lines for tile 4 carry " logicalTile=4 transfer=". This branch comes before the
    // summary branch, so such lines are never taken as summaries.
    if (line.starts_with("phase=") && line.find(" logicalTile=4 transfer=") != std::string::npos) {
      latest_activity = std::max(latest_activity, number_after(line, " memoryEnd="));
    } else if (line.starts_with("word+")) {
      return_cycle = number_after(line, " cycles=");
      // Takes everything after the value of the cycles field as the instruction text. For example,
      // "word+7 cycles=120 Return" gives "Return".
      last_instruction = line.substr(line.find(' ', line.find(" cycles=") + 1) + 1);
    } else if (line.starts_with("phase=") && line.ends_with(" logicalTile=4") &&
               std::ranges::count(line, ' ') == 1) {
      ++programs;
    } else if (line.starts_with("phase=") && line.find(" transfers=") != std::string::npos) {
      EXPECT_EQ(last_instruction, "Return");
      EXPECT_GE(return_cycle, latest_activity);
      EXPECT_GT(latest_activity, 0u);
      latest_activity = 0;
      last_instruction.clear();
    }
  }
  EXPECT_EQ(programs, phases.size());

  // The same snapshot lowered in process: every tile's program decodes to
  // exactly the horizon the lowering reports for it.
  kel_tests::gen::GeneratorOptions options;
  options.family = WorkloadFamily::Broadcast;
  options.tiles = 12;
  options.phases = 2;
  options.transfers = 12;
  options.seed = 5;
  const auto generated = kel_tests::gen::generate_checked_snapshot(options);
  ASSERT_TRUE(generated.has_value());
  for (const auto& problem : generated->phases) {
    const auto lowered = kel_codegen::exchange::schedule_exchange_problem(generated->tile_count, problem);
    ASSERT_TRUE(lowered.has_value()) << lowered.error().message();
    const auto& physical = lowered->physical;
    for (std::size_t t = 0; t < physical.programs.size(); ++t) {
      // Inactive tiles are skipped. For each active tile, the decoded program must end exactly at
      // that tile's horizon and consume every word of the program.
      if (!physical.active[t]) continue;
      const auto decoded = kel_exchange::diagnostic::diagnose_plan_program(physical.programs[t]);
      ASSERT_TRUE(decoded.has_value()) << "tile " << t;
      EXPECT_EQ(decoded->end_cycle, physical.tile_horizons[t]) << "tile " << t;
      EXPECT_EQ(decoded->word_count, physical.programs[t].size()) << "tile " << t;
    }
  }
}

TEST_F(GeneratedRun, GeneratorWritesTheSameTextToStandardOutputAndToAFile) {
  const std::vector<std::string> args{"--family", "mix", "--tiles", "32", "--phases", "4", "--seed", "11"};
  const ProcessResult to_stdout = run_process(kGenerator, args);
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  // The same arguments are compared three ways: output to a file, output to standard output, and a
  // second run to standard output. All three must match, so for a fixed seed the output is
  // reproducible.
  EXPECT_EQ(slurp(generate(args)), to_stdout.out);
  EXPECT_EQ(run_process(kGenerator, args).out, to_stdout.out);
}

TEST_F(GeneratedRun, GeneratorReportsOutputAndUsageErrors) {
  const std::string missing = (dir_ / "no-such-dir" / "x.json").string();
  const ProcessResult open = run_process(kGenerator, {"--output", missing});
  // I/O failures exit with status 1 and an "Error:" message with a "Caused by:" section. Usage
  // errors below exit with 2 and a lowercase "error:" line.
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err, "Error: open " + missing + "\n\nCaused by:\n    No such file or directory\n");

  // Writing to /dev/full fails with "No space left on device". The check runs only where that
  // device exists.
  if (fs::exists("/dev/full")) {
    const ProcessResult full = run_process(kGenerator, {"--output", "/dev/full", "--transfers", "2000"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "Error: write /dev/full\n\nCaused by:\n    No space left on device\n");
  }

  const ProcessResult usage = run_process(kGenerator, {"--tiles", "1473"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.err.starts_with("error: --tiles 1473 is outside 1..1472\n")) << usage.err;
  EXPECT_TRUE(usage.out.empty());

  // A family that cannot be built at the tile count writes nothing, not a
  // snapshot of empty phases.
  const std::string unbuilt = (dir_ / "unbuilt.json").string();
  const ProcessResult few = run_process(kGenerator, {"--family", "paired-convertible", "--tiles", "2", "--output", unbuilt});
  EXPECT_EQ(few.status, 2);
  EXPECT_TRUE(few.err.starts_with("error: --family paired-convertible needs at least 4 tiles, not --tiles 2\n"))
      << few.err;
  // The usage error is raised before any output file is created, so no partial or empty snapshot
  // is left behind.
  EXPECT_FALSE(fs::exists(unbuilt));

  const ProcessResult help = run_process(kGenerator, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--family"), std::string::npos);
}


// The "search" object of every phase entry of a results document, in order.
std::vector<std::string> search_entries(const std::string& document) {
  std::vector<std::string> found;
  const std::string key = "\"search\":";
  // Each entry runs from the "search": key to the first '}' after it. This captures the whole
  // search object only as long as that object holds no nested object. The next search resumes one
  // character past the previous key.
  for (std::size_t at = document.find(key); at != std::string::npos; at = document.find(key, at + 1))
    found.push_back(document.substr(at, document.find('}', at) - at + 1));
  return found;
}

// The fields of a phase line that describe its schedule.
std::string schedule_fields(const std::string& line) {
  std::string kept;
  // Keeps the four schedule fields, each sliced from its leading space up to the next space. A
  // replayed run is compared on these fields alone, leaving out timings and search statistics.
  for (const std::string key : {" horizonCycles=", " rowWords=", " maximumRowWords=", " rowFingerprint="}) {
    const std::size_t at = line.find(key);
    kept += line.substr(at, line.find(' ', at + 1) - at);
  }
  return kept;
}

TEST_F(GeneratedRun, SearchedSchedulesValidateAgreeAcrossProcessesAndReplayFromTheirOrders) {
  for (const std::string family : {"halo", "permutation", "mix", "overlap"}) {
    SCOPED_TRACE(family);
    const std::string snapshot = generate(
        {"--family", family, "--tiles", "64", "--phases", "2", "--transfers", "120", "--max-words", "2048"});
    const std::string first = (dir_ / (family + "-a.json")).string(), second = (dir_ / (family + "-b.json")).string();
    // Two separate processes search with the same effort and export their results. Their outputs,
    // with timings masked, and their search objects must be identical.
    const ProcessResult a = run_process(kBench, {snapshot, "--search-effort", "3", "--export-json", first});
    const ProcessResult b = run_process(kBench, {snapshot, "--search-effort", "3", "--export-json", second});
    const std::vector<std::string> lines = passed_phase_lines(a, 2);
    EXPECT_EQ(without_timings(a.out), without_timings(b.out));
    const std::vector<std::string> searched = search_entries(slurp(first));
    ASSERT_EQ(searched.size(), 2u);
    EXPECT_EQ(searched, search_entries(slurp(second)));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The searched horizon must equal the horizon in the matching phase line, and it must not
      // exceed the optimizer's horizon. The search must also have spent at least one placement.
      // Entries and lines are paired by index, in phase order.
      EXPECT_EQ(number_after(searched[i], "\"searchedHorizonCycles\":"), number_after(lines[i], " horizonCycles="));
      EXPECT_LE(number_after(searched[i], "\"searchedHorizonCycles\":"),
                number_after(searched[i], "\"optimizerHorizonCycles\":"));
      EXPECT_GT(number_after(searched[i], "\"placementsSpent\":"), 0u) << searched[i];
    }
    // Logged candidates are placed whole, yet the budget buys the same search.
    const std::string logged = (dir_ / (family + "-logged.json")).string();
    // The same search is repeated with debug logging enabled through KEL_LOG. Its exported search
    // objects must match the unlogged run exactly.
    ASSERT_EQ(run_process(kBench, {snapshot, "--search-effort", "3", "--export-json", logged},
                          {{"KEL_LOG", "kel_exchange::diagnostic=debug"}})
                  .status,
              0);
    EXPECT_EQ(search_entries(slurp(logged)), searched);

    // Feeding the exported orders back through --orders must reproduce each phase's horizon, row
    // words, maximum row words and row fingerprint.
    const std::vector<std::string> replayed = passed_phase_lines(run_process(kBench, {snapshot, "--orders", first}), 2);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(schedule_fields(replayed[i]), schedule_fields(lines[i]));
  }
}

TEST_F(GeneratedRun, OrdersThatAreNotTopologicalPermutationsAreErrorsNamingThePhase) {
  const std::string snapshot =
      generate({"--family", "overlap", "--tiles", "64", "--phases", "1", "--transfers", "120", "--max-words", "2048"});
  const std::string recorded = (dir_ / "recorded.json").string();
  ASSERT_EQ(run_process(kBench, {snapshot, "--search-effort", "1", "--export-json", recorded}).status, 0);
  const std::string document = slurp(recorded);
  const std::size_t phase = number_after(document, "\"phase\":");
  const std::string order_key = "\"order\": [";
  // Matches the exported spelling, with a space after the colon. The hand-built documents below
  // use the compact form, which the reader also accepts.
  const std::size_t order_at = document.find(order_key) + order_key.size();
  std::vector<std::size_t> order;
  for (std::istringstream in(document.substr(order_at, document.find(']', order_at) - order_at)); in.good();) {
    std::size_t x = 0;
    char comma = 0;
    in >> x >> comma;
    order.push_back(x);
  }
  ASSERT_EQ(order.size(), 120u);
  const auto listed = [](const std::vector<std::size_t>& xs) {
    std::string text;
    for (const std::size_t x : xs) {
      if (!text.empty()) text += ',';
      text += std::to_string(x);
    }
    return text;
  };
  std::vector<std::size_t> repeated = order, reversed(order.rbegin(), order.rend());
  // Copying index 0 into slot 1 duplicates one index and drops another, while keeping the length
  // at 120.
  repeated[1] = repeated[0];
  const std::string not_topological = "phase " + std::to_string(phase) + " order is not a topological permutation";
  const struct {
    std::string name;
    std::string order;
    std::string expected;
  } cases[] = {
      {"repeated", listed(repeated), not_topological},
      {"reversed", listed(reversed), not_topological},
      {"short", listed({order.begin(), order.end() - 1}), not_topological},
      {"outside", listed(order) + ",120", not_topological},
      {"malformed", "\"x\"", "phase " + std::to_string(phase) + " order: expected an array of transfer indices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file =
        write(c.name + ".json", "{\"format\":\"exchange_schedule_bench.results\",\"phases\":[{\"phase\":" +
                                    std::to_string(phase) + ",\"search\":{\"order\":[" + c.order + "]}}]}");
    // Each bad order must exit with status 1, print nothing on standard output, and name the phase
    // in its error.
    const ProcessResult run = run_process(kBench, {snapshot, "--orders", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
  }
  const ProcessResult cached = run_process(kBench, {snapshot, "--search-effort", "1", "--select-widths"});
  // The test expects combining --search-effort with --select-widths to fail with status 2, the
  // same status the generator uses for usage errors.
  EXPECT_EQ(cached.status, 2) << cached.err;
}

}  // namespace
