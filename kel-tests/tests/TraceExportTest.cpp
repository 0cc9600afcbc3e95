// End-to-end runs with --export-trace: the file is one trace-event document
// with one event per line, and every activity of every phase's first timed
// run appears in it exactly once with its interval, kind, transfer, peers,
// words and address.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include "ProcessRunner.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_tests/gen/SnapshotGenerator.h"
#include "kel_tests/gen/SnapshotWriter.h"

namespace {

namespace fs = std::filesystem;
namespace ex = kel_codegen::exchange;
using kel_tests::testing::ProcessResult;
using kel_tests::testing::run_process;
using kel_tests::testing::slurp;

const std::string kBinary = KEL_BENCH_BINARY;

// (pid, tile, start, duration, kind, transfer, peers, words, address)
using Event = std::tuple<unsigned, unsigned, unsigned, unsigned, std::string, unsigned, std::string, unsigned,
                         std::string>;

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

std::string peers_of(const ex::ExchangeActivity& a, const ex::ExchangeScheduleProblem& problem) {
  const auto& transfer = problem.transfers.at(a.transfer);
  if (a.kind != ex::ExchangeActivityKind::Send) return fmt::format("[{}]", transfer.source);
  std::string peers = "[";
  for (std::size_t d = 0; d < transfer.destinations.size(); ++d)
    peers += fmt::format("{}{}", d == 0 ? "" : ",", transfer.destinations[d].tile);
  return peers + "]";
}

std::string peers_json(const rapidjson::Value& peers) {
  std::string text = "[";
  for (rapidjson::SizeType i = 0; i < peers.Size(); ++i) text += fmt::format("{}{}", i == 0 ? "" : ",", peers[i].GetUint());
  return text + "]";
}

TEST(TraceExport, EveryActivityAppearsOnceWithItsInterval) {
  const fs::path dir = fs::temp_directory_path() / ("kel-trace-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  kel_tests::gen::GeneratorOptions options;
  options.family = kel_tests::gen::WorkloadFamily::Mix;
  options.tiles = 64;
  options.phases = 4;
  options.transfers = 120;
  options.seed = 5;
  const auto snapshot = kel_tests::gen::generate_checked_snapshot(options);
  ASSERT_TRUE(snapshot.has_value());
  const std::string snapshot_path = (dir / "snap.json").string();
  std::ofstream(snapshot_path) << kel_tests::gen::format_snapshot(*snapshot);

  const std::string trace_path = (dir / "trace.json").string();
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
  std::size_t stage_events = 0;
  for (const auto& e : doc["traceEvents"].GetArray()) {
    const std::string ph = e["ph"].GetString();
    const unsigned pid = e["pid"].GetUint();
    if (ph == "M" && std::string(e["name"].GetString()) == "thread_name")
      thread_names[{pid, e["tid"].GetUint()}] = e["args"]["name"].GetString();
    if (ph == "M" && std::string(e["name"].GetString()) == "process_name")
      process_names[pid] = e["args"]["name"].GetString();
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

  std::multiset<Event> expected;
  std::size_t activities = 0;
  std::size_t selected = 0;
  for (const auto& problem : snapshot->phases) {
    ++selected;
    const auto lowered = ex::schedule_exchange_problem(snapshot->tile_count, problem);
    ASSERT_TRUE(lowered.has_value());
    const auto pid = static_cast<unsigned>(selected);
    EXPECT_EQ(process_names[pid], fmt::format("phase {}", problem.phase));
    for (std::size_t tile = 0; tile < lowered->physical.activities.size(); ++tile) {
      const auto& list = lowered->physical.activities[tile];
      const std::pair<unsigned, unsigned> thread{pid, static_cast<unsigned>(tile)};
      if (!list.empty()) {
        EXPECT_EQ(thread_names[thread], fmt::format("tile {}", tile));
      }
      for (const auto& a : list) {
        expected.insert({pid, static_cast<unsigned>(tile), a.start, a.end - a.start, kind_name(a.kind), a.transfer,
                         peers_of(a, problem), a.words, fmt::format("0x{:x}", a.address)});
        ++activities;
      }
    }
  }
  EXPECT_GT(activities, 100u);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(process_names[0], "lowering stages (wall clock)");
  EXPECT_EQ(stage_events, 5 * selected);

  // One event per line, small on average (a multicast's send lists all its
  // destinations, once for all their receives).
  std::istringstream lines(text);
  std::size_t event_lines = 0, event_bytes = 0;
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

}  // namespace
