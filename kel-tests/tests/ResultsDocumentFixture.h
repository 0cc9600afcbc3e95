// Results documents as exchange_schedule_bench --export-json writes them,
// built in tests from a few figures.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

namespace kel_tests::testing {

// The defaults give the same fingerprint, horizon and row words as the phase helper of the
// comparison test, so entries agree on output unless a test overrides a field.
struct PhaseEntry {
  unsigned phase = 0;
  std::vector<double> samples{};
  std::string fingerprint = "00000000000000aa";
  unsigned horizon = 100;
  unsigned long row_words = 1234;
};

struct Run {
  std::string hash = "0123456789abcdef";
  std::vector<PhaseEntry> phases{};
  bool select_widths = false;
  std::string snapshot_path = "snap.json";
  // Raw JSON spliced in as the document's last members, so it must hold complete members with no
  // trailing comma; the default describes a run that succeeded.
  std::string outcome = R"("exitStatus": 0, "error": null)";
};

// A complete results document, as the benchmark writes one.
inline std::string document(const Run& run) {
  std::vector<std::string> phases;
  for (const auto& p : run.phases) {
    // Minimum, median, 95th percentile and maximum all print this one value: the first sample, or
    // 0 when there are none.
    const double median = p.samples.empty() ? 0 : p.samples.front();
    // Doubled braces are literal JSON braces; placeholder 2 fills all four statistics and
    // placeholder 4 the comma-joined samples.
    phases.push_back(fmt::format(
        R"({{"phase": {0}, "transfers": 10, "destinations": 12, "initialHorizonCycles": 110, "horizonCycles": {1},
  "endpointLowerBoundCycles": 80, "lowerBoundGapCycles": 20, "neighborhoodImprovements": 0, "rowWords": {5},
  "maximumRowWords": 99, "scheduleCodegenMinMs": {2}, "scheduleCodegenMedianMs": {2}, "scheduleCodegenP95Ms": {2},
  "scheduleCodegenMaxMs": {2}, "validationMedianMs": 0.2, "reused": false, "rowFingerprint": "{3}",
  "samples": {{"scheduleCodegenMs": [{4}], "validationMs": [0.2]}},
  "stagesMs": {{"greedy": 0.5, "alignmentRetry": 0.0, "matchingWaves": 0.3, "repair": 0.4, "finish": 0.1}},
  "memoryLowerBoundCycles": 85, "memoryLowerBoundGapCycles": 15}})",
        p.phase, p.horizon, median, p.fingerprint, fmt::join(p.samples, ", "), p.row_words));
  }
  // The snapshot path fills both the command line and snapshot.path, the snapshot's phase count is
  // the number of entries given, and fmt prints selectWidths as true or false.
  return fmt::format(
      R"({{"format": "exchange_schedule_bench.results", "formatVersion": 1,
"tool": {{"name": "exchange_schedule_bench", "version": "0.1.0"}},
"commandLine": ["exchange_schedule_bench", "{0}"], "startTime": "2026-12-13T07:41:03.123Z",
"host": {{"cpuModel": "test", "cores": 2, "kernel": "Linux", "memoryBytes": 1000}},
"snapshot": {{"path": "{0}", "bytes": 100, "hash": "{1}", "tiles": 16, "phases": {2}}},
"options": {{"phases": [], "warmup": 0, "iterations": 5, "firstIterationOnly": false, "selectWidths": {3},
  "replayCache": false, "relocateBy": 0, "dumpTile": null}},
"phases": [{4}], "totalMs": 12.345, "peakMemoryBytes": 123456, {5}}})",
      run.snapshot_path, run.hash, run.phases.size(), run.select_widths, fmt::join(phases, ",\n"), run.outcome);
}

}  // namespace kel_tests::testing
