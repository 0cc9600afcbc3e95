// End-to-end runs with --export-trace: the file is one trace-event document
// with one event per line; every activity of every phase's first timed run
// appears in it exactly once with its interval, kind, transfer, peers, words
// and address, on its tile's send or receive thread; on no thread do two
// events partly overlap; and the phase's critical chain is listed and linked
// by flow arrows from each link to the next, for every generator family.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "ProcessRunner.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_codegen/exchange/ScheduleLowerBound.h"
#include "kel_tests/gen/SnapshotGenerator.h"
#include "kel_tests/gen/SnapshotWriter.h"
#include "kel_tests/gen/WorkloadFamily.h"

namespace {

namespace fs = std::filesystem;
namespace ex = kel_codegen::exchange;
using kel_tests::testing::ProcessResult;
using kel_tests::testing::run_process;
using kel_tests::testing::slurp;

// The benchmark binary's path, fixed when the tests are compiled.
const std::string kBinary = KEL_BENCH_BINARY;

// (pid, tile, start, duration, kind, transfer, peers, words, address)
using Event =
    std::tuple<unsigned, unsigned, unsigned, unsigned, std::string, unsigned, std::string, unsigned, std::string>;

// Maps an activity kind to the event name the trace uses; a value outside the three kinds gives an
// empty name.
const char* kind_name(ex::ExchangeActivityKind kind) {
  switch (kind) {
    case ex::ExchangeActivityKind::Send:
      return "Send";
    case ex::ExchangeActivityKind::Receive:
      return "Receive";
    case ex::ExchangeActivityKind::PartnerBusy:
      return "PartnerBusy";
  }
  return "";
}

// A send lists all its destination tiles in order, as in "[3,7]"; a receive or PartnerBusy lists
// only the transfer's source, such as "[3]".
std::string peers_of(const ex::ExchangeActivity& a, const ex::ExchangeScheduleProblem& problem) {
  const auto& transfer = problem.transfers.at(a.transfer);
  if (a.kind != ex::ExchangeActivityKind::Send) return fmt::format("[{}]", transfer.source);
  std::string peers = "[";
  for (std::size_t d = 0; d < transfer.destinations.size(); ++d)
    peers += fmt::format("{}{}", d == 0 ? "" : ",", transfer.destinations[d].tile);
  return peers + "]";
}

// Renders a trace event's peer array in the same comma-separated form as peers_of, so the two
// compare as strings.
std::string peers_json(const rapidjson::Value& peers) {
  std::string text = "[";
  for (rapidjson::SizeType i = 0; i < peers.Size(); ++i)
    text += fmt::format("{}{}", i == 0 ? "" : ",", peers[i].GetUint());
  return text + "]";
}

// A generated snapshot of 64 tiles, written to `dir`/snap.json when it could
// be generated.
auto write_generated_snapshot(const fs::path& dir, kel_tests::gen::WorkloadFamily family, std::uint32_t phases,
                              std::uint32_t transfers, std::uint64_t seed) {
  // Creates the directory first; the snapshot file is written only when generation succeeds, and
  // the result is returned either way for the caller to assert on.
  fs::create_directories(dir);
  kel_tests::gen::GeneratorOptions options;
  options.family = family;
  options.tiles = 64;
  options.phases = phases;
  options.transfers = transfers;
  options.seed = seed;
  auto snapshot = kel_tests::gen::generate_checked_snapshot(options);
  if (snapshot) std::ofstream((dir / "snap.json").string()) << kel_tests::gen::format_snapshot(*snapshot);
  return snapshot;
}

// Each phase's process label in a trace, by process id.
std::map<unsigned, std::string> process_labels_of(const rapidjson::Document& trace) {
  // Collects each phase's process label from the metadata events named process_labels, keyed by
  // process id.
  std::map<unsigned, std::string> labels;
  for (const auto& e : trace["traceEvents"].GetArray())
    if (std::string(e["ph"].GetString()) == "M" && std::string(e["name"].GetString()) == "process_labels")
      labels[e["pid"].GetUint()] = e["args"]["labels"].GetString();
  return labels;
}

TEST(TraceExport, EveryActivityAppearsOnceWithItsInterval) {
  // The directory name carries the process id, so concurrent test processes do not share files.
  const fs::path dir = fs::temp_directory_path() / ("kel-trace-" + std::to_string(::getpid()));
  const auto snapshot = write_generated_snapshot(dir, kel_tests::gen::WorkloadFamily::Mix, 4, 120, 5);
  ASSERT_TRUE(snapshot.has_value());
  const std::string snapshot_path = (dir / "snap.json").string();

  const std::string trace_path = (dir / "trace.json").string();
  // Two iterations per phase; the run must succeed and write nothing to standard error.
  const ProcessResult run = run_process(kBinary, {snapshot_path, "--export-trace", trace_path, "--iterations", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string text = slurp(trace_path);

  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_STREQ(doc["otherData"]["timeUnit"].GetString(), "cycles");

  std::multiset<Event> seen;
  std::map<std::pair<unsigned, unsigned>, std::string> thread_names;
  std::map<unsigned, std::string> process_names;
  std::map<unsigned, std::string> process_labels;
  std::size_t stage_events = 0;
  // Metadata events fill the name maps; complete events on process 0 are the lowering stages and
  // are only counted, while every other complete event becomes one Event tuple.
  for (const auto& e : doc["traceEvents"].GetArray()) {
    const std::string ph = e["ph"].GetString();
    const unsigned pid = e["pid"].GetUint();
    if (ph == "M" && std::string(e["name"].GetString()) == "thread_name")
      thread_names[{pid, e["tid"].GetUint()}] = e["args"]["name"].GetString();
    if (ph == "M" && std::string(e["name"].GetString()) == "process_name")
      process_names[pid] = e["args"]["name"].GetString();
    if (ph == "M" && std::string(e["name"].GetString()) == "process_labels")
      process_labels[pid] = e["args"]["labels"].GetString();
    if (ph != "X") continue;
    if (pid == 0) {
      ++stage_events;
      continue;
    }
    const auto& args = e["args"];
    seen.insert({pid, e["tid"].GetUint(), e["ts"].GetUint(), e["dur"].GetUint(), e["name"].GetString(),
                 args["transfer"].GetUint(), peers_json(args["peers"]), args["words"].GetUint(),
                 args["address"].GetString()});
  }

  // The expected events are rebuilt by lowering each phase in process; the multiset comparison at
  // the end shows every activity appears exactly once and nothing else does.
  std::multiset<Event> expected;
  std::size_t activities = 0;
  std::size_t selected = 0;
  for (const auto& problem : snapshot->phases) {
    ++selected;
    const auto lowered = ex::schedule_exchange_problem(snapshot->tile_count, problem);
    ASSERT_TRUE(lowered.has_value());
    // Phases are numbered from 1 in snapshot order, leaving process 0 for the lowering stages.
    const auto pid = static_cast<unsigned>(selected);
    EXPECT_EQ(process_names[pid], fmt::format("phase {}", problem.phase));
    const auto pending = ex::pending_from_problem(problem, snapshot->tile_count);
    ASSERT_TRUE(pending.has_value());
    const auto context = ex::PhaseContext::create(*pending, snapshot->tile_count);
    ASSERT_TRUE(context.has_value());
    // The lower bound and its ingredients are recomputed so that each phase's label can be
    // compared with its exact text.
    const auto bound = ex::schedule_lower_bound(*context);
    ASSERT_TRUE(bound.has_value());
    const ex::ScheduleBoundIngredients& in = bound->ingredients;
    EXPECT_EQ(process_labels[pid],
              fmt::format(
                  "horizon {} cycles, endpoint bound {}, memory bound {}, schedule bound {} (chain {}, send "
                  "port {}, receive port {}, memory window {}, serial set {}, conflict cycle {}, conflict path {})",
                  lowered->physical.horizon, lowered->endpoint_lower_bound, in.memory_element, bound->cycles, in.chain,
                  in.send_port, in.receive_port, in.memory_window, in.serial_set, in.conflict_cycle, in.conflict_path));
    for (std::size_t tile = 0; tile < lowered->physical.activities.size(); ++tile) {
      const auto& list = lowered->physical.activities[tile];
      for (const auto& a : list) {
        const bool receive = a.kind == ex::ExchangeActivityKind::Receive;
        // Sends and PartnerBusy go on the even thread 2 * tile and receives on the odd thread
        // after it, so tile 5's receive thread is 11.
        const auto tid = static_cast<unsigned>(2 * tile + (receive ? 1 : 0));
        EXPECT_EQ((thread_names[{pid, tid}]), fmt::format("tile {} {}", tile, receive ? "receive" : "send"));
        // The duration is end minus start, and the address is written in lower-case hexadecimal
        // with a 0x prefix.
        expected.insert({pid, tid, a.start, a.end - a.start, kind_name(a.kind), a.transfer, peers_of(a, problem),
                         a.words, fmt::format("0x{:x}", a.address)});
        ++activities;
      }
    }
  }
  EXPECT_GT(activities, 100u);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(process_names[0], "lowering stages (wall clock)");
  // Each phase contributes five lowering-stage events to process 0.
  EXPECT_EQ(stage_events, 5 * selected);

  // One event per line, small on average (a multicast's send lists all its
  // destinations, once for all their receives).
  std::istringstream lines(text);
  std::size_t event_lines = 0, event_bytes = 0;
  // Only activity lines are counted, excluding stage events on process 0; every non-Send line must
  // fit in 150 bytes, and all of them together, newlines included, average no more.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("{\"ph\":\"X\"") && line.find("\"pid\":0,") == std::string::npos) {
      ++event_lines;
      event_bytes += line.size() + 1;
      if (line.find("\"name\":\"Send\"") == std::string::npos) {
        EXPECT_LE(line.size(), 150u) << line;
      }
    }
  EXPECT_EQ(event_lines, activities);
  EXPECT_LE(event_bytes, 150 * activities);
  fs::remove_all(dir);
}

// A searched run's phase labels end with the search's figures, the same as
// its results document records.
TEST(TraceExport, ASearchedPhaseLabelCarriesTheSearchFigures) {
  // Search effort 4 on three halo phases, writing both the trace and the results document from the
  // same run.
  const fs::path dir = fs::temp_directory_path() / ("kel-trace-search-" + std::to_string(::getpid()));
  ASSERT_TRUE(write_generated_snapshot(dir, kel_tests::gen::WorkloadFamily::Halo, 3, 80, 7).has_value());
  const std::string snapshot_path = (dir / "snap.json").string();
  const std::string trace_path = (dir / "trace.json").string(), json_path = (dir / "results.json").string();
  const ProcessResult run = run_process(
      kBinary, {snapshot_path, "--search-effort", "4", "--export-trace", trace_path, "--export-json", json_path});
  ASSERT_EQ(run.status, 0) << run.err;

  rapidjson::Document trace, results;
  const std::string trace_text = slurp(trace_path), results_text = slurp(json_path);
  trace.Parse(trace_text.c_str(), trace_text.size());
  results.Parse(results_text.c_str(), results_text.size());
  ASSERT_FALSE(trace.HasParseError() || results.HasParseError());
  std::map<unsigned, std::string> labels = process_labels_of(trace);
  const auto& phases = results["phases"].GetArray();
  ASSERT_EQ(phases.Size(), 3u);
  // Each phase's label, on process i + 1, must end with the searched and optimiser horizons, the
  // number of improvements and the placement counts that the results document records for that
  // phase.
  for (rapidjson::SizeType i = 0; i < phases.Size(); ++i) {
    const auto& search = phases[i]["search"];
    const std::string tail =
        fmt::format(", searched {} from the optimiser's {} ({} improvements, {} placements after its {})",
                    search["searchedHorizonCycles"].GetUint(), search["optimizerHorizonCycles"].GetUint(),
                    search["improvementHorizonCycles"].Size(), search["placementsSpent"].GetUint64(),
                    search["optimizerPlacements"].GetUint64());
    EXPECT_TRUE(labels[i + 1].ends_with(tail)) << labels[i + 1] << " / " << tail;
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

using kel_tests::gen::WorkloadFamily;

// One parameterized case: a family, plus any extra command-line options.
struct FamilyCase {
  WorkloadFamily family;
  std::vector<std::string> options;  ///< beyond the snapshot and the trace
};

// Lets googletest print a case as the family name followed by its options.
void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << kel_tests::gen::workload_family_name(c.family);
  for (const std::string& option : c.options) *os << ' ' << option;
}

// Test names may hold only letters, digits and underscores, so everything else is dropped:
// "paired-convertible" with "--select-widths" becomes "pairedconvertibleselectwidths".
std::string case_name(const ::testing::TestParamInfo<FamilyCase>& info) {
  std::string name(kel_tests::gen::workload_family_name(info.param.family));
  for (const std::string& option : info.param.options) name += option;
  std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
  return name;
}

// Each family once without options, plus PairedConvertible again with --select-widths.
std::vector<FamilyCase> every_family() {
  std::vector<FamilyCase> cases;
  for (const WorkloadFamily family : kel_tests::gen::kWorkloadFamilies) cases.push_back({family, {}});
  // Converted transfers hold their partners as the paired family's do.
  cases.push_back({WorkloadFamily::PairedConvertible, {"--select-widths"}});
  return cases;
}

// One complete event on a thread, spanning start up to end, exclusive.
struct ThreadEvent {
  unsigned start, end;
  std::string name;
  unsigned transfer;
};

struct FlowEnd {
  unsigned tid, ts;
  bool encloses = false;  ///< "bp":"e"
};

// One phase process's events, thread names, critical-chain transfers and flow arrows; flows pair
// up with chain links by position.
struct PhaseTrace {
  std::map<unsigned, std::vector<ThreadEvent>> threads;  ///< by tid
  std::map<unsigned, std::string> thread_names;
  std::vector<unsigned> chain;
  std::vector<std::pair<FlowEnd, FlowEnd>> flows;  ///< in the order written
};

// Process 0 is skipped, so only phase processes are gathered; a flow start records its index under
// (pid, id), so ids may repeat in different phases, and the matching finish fills in that entry's
// second end.
std::map<unsigned, PhaseTrace> read_phases(const rapidjson::Document& doc) {
  std::map<unsigned, PhaseTrace> phases;
  std::map<std::pair<unsigned, unsigned>, std::size_t> open_flows;  // (pid, id) -> index into flows
  for (const auto& e : doc["traceEvents"].GetArray()) {
    const std::string ph = e["ph"].GetString();
    const unsigned pid = e["pid"].GetUint();
    if (pid == 0) continue;
    PhaseTrace& phase = phases[pid];
    const std::string name = e["name"].GetString();
    if (ph == "X") {
      phase.threads[e["tid"].GetUint()].push_back(
          {e["ts"].GetUint(), e["ts"].GetUint() + e["dur"].GetUint(), name, e["args"]["transfer"].GetUint()});
    } else if (ph == "M" && name == "thread_name") {
      phase.thread_names[e["tid"].GetUint()] = e["args"]["name"].GetString();
    } else if (ph == "M" && name == "critical_chain") {
      for (const auto& t : e["args"]["transfers"].GetArray()) phase.chain.push_back(t.GetUint());
    } else if (ph == "s") {
      open_flows[{pid, e["id"].GetUint()}] = phase.flows.size();
      phase.flows.push_back({{e["tid"].GetUint(), e["ts"].GetUint()}, {}});
    } else if (ph == "f") {
      const auto open = open_flows.find({pid, e["id"].GetUint()});
      // A finish with no open start is recorded as a failure and skipped, leaving the flow list as
      // it was.
      EXPECT_NE(open, open_flows.end()) << "a flow ends before it starts";
      if (open == open_flows.end()) continue;
      phase.flows[open->second].second = {e["tid"].GetUint(), e["ts"].GetUint(),
                                          e.HasMember("bp") && std::string(e["bp"].GetString()) == "e"};
    }
  }
  return phases;
}

// Events of a thread that overlap without one holding the other.
std::size_t partial_overlaps(std::vector<ThreadEvent> events) {
  std::ranges::sort(events, [](const ThreadEvent& a, const ThreadEvent& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<unsigned> open_ends;  // nested intervals still open, innermost last
  std::size_t partial = 0;
  for (const ThreadEvent& e : events) {
    while (!open_ends.empty() && open_ends.back() <= e.start) open_ends.pop_back();
    if (!open_ends.empty() && e.end > open_ends.back()) ++partial;
    open_ends.push_back(e.end);
  }
  return partial;
}

// The event of `transfer` on the thread whose slice holds `ts`.
const ThreadEvent* holding(const std::vector<ThreadEvent>& thread, unsigned transfer, unsigned ts) {
  for (const ThreadEvent& e : thread)
    if (e.transfer == transfer && e.start <= ts && (ts < e.end || e.start == e.end)) return &e;
  return nullptr;
}

class TraceThreads : public ::testing::TestWithParam<FamilyCase> {};

// Runs the binary on three 64-tile phases of 160 transfers per family, then checks thread names
// and kinds, overlaps, and the critical chain's flow arrows.
TEST_P(TraceThreads, NoEventPartlyOverlapsAnotherOnItsThreadAndTheChainIsLinked) {
  const FamilyCase& c = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / fmt::format("kel-trace-threads-{}-{}", ::getpid(), case_name({c, 0}));
  fs::create_directories(dir);
  kel_tests::gen::GeneratorOptions options;
  options.family = c.family;
  options.tiles = 64;
  options.phases = 3;
  options.transfers = 160;
  options.seed = 11;
  const auto snapshot = kel_tests::gen::generate_checked_snapshot(options);
  ASSERT_TRUE(snapshot.has_value());
  const std::string snapshot_path = (dir / "snap.json").string();
  std::ofstream(snapshot_path) << kel_tests::gen::format_snapshot(*snapshot);
  const std::string trace_path = (dir / "trace.json").string();
  std::vector<std::string> args{snapshot_path, "--export-trace", trace_path};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ProcessResult run = run_process(kBinary, args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = slurp(trace_path);
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  ASSERT_FALSE(doc.HasParseError());

  const std::map<unsigned, PhaseTrace> phases = read_phases(doc);
  std::size_t events = 0, links = 0;
  for (const auto& [pid, phase] : phases) {
    for (const auto& [tid, thread] : phase.threads) {
      // Odd thread ids are receive threads and must hold only Receive events; even ones must hold
      // none.
      const bool receive = tid % 2 == 1;
      EXPECT_EQ(phase.thread_names.at(tid), fmt::format("tile {} {}", tid / 2, receive ? "receive" : "send"));
      for (const ThreadEvent& e : thread) EXPECT_EQ(e.name == "Receive", receive) << e.name << " on thread " << tid;
      EXPECT_EQ(partial_overlaps(thread), 0u) << "phase process " << pid << " thread " << tid;
      events += thread.size();
    }
    // A phase has a critical chain exactly when it has events.
    EXPECT_EQ(phase.chain.empty(), phase.threads.empty()) << "phase process " << pid;
    // Link k - 1 hands over to link k on one thread: an arrow from its event
    // there to the later link's, which starts once the earlier one ended.
    ASSERT_EQ(phase.flows.size() + (phase.chain.empty() ? 0 : 1), phase.chain.size()) << "phase process " << pid;
    for (std::size_t k = 1; k < phase.chain.size(); ++k) {
      const auto& [from, to] = phase.flows[k - 1];
      ASSERT_EQ(from.tid, to.tid);
      EXPECT_TRUE(to.encloses);
      const auto& thread = phase.threads.at(from.tid);
      // The arrow's start must fall inside the earlier link's event and its end inside the later
      // link's event, both on the same thread, with the earlier event ending no later than the
      // later one starts.
      const ThreadEvent* earlier = holding(thread, phase.chain[k - 1], from.ts);
      const ThreadEvent* later = holding(thread, phase.chain[k], to.ts);
      ASSERT_NE(earlier, nullptr) << "link " << k - 1 << " of phase process " << pid;
      ASSERT_NE(later, nullptr) << "link " << k << " of phase process " << pid;
      EXPECT_LE(earlier->end, later->start) << "link " << k << " of phase process " << pid;
      ++links;
    }
  }
  EXPECT_GT(events, 100u);
  EXPECT_GT(links, 0u);
  fs::remove_all(dir);
}

// Each case's name comes from case_name, so the cases appear under readable, distinct names.
INSTANTIATE_TEST_SUITE_P(EveryFamily, TraceThreads, ::testing::ValuesIn(every_family()), case_name);

}  // namespace
