// Rendering of the results document and the host facts it records.
#include "ResultsDocument.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "kel_runtime/SipHash.h"
#include "kel_tests/JsonText.h"

namespace kel_tests {

namespace ex = kel_codegen::exchange;

namespace {

template <class T>
std::string json_optional(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : "null";
}

std::string iso_utc(std::chrono::system_clock::time_point when) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, millis % 1000);
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("model name")) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) break;
      const std::size_t start = line.find_first_not_of(' ', colon + 1);
      return json_string(start == std::string::npos ? "" : line.substr(start));
    }
  return "null";
}

std::string host_json() {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  struct utsname names {};
  const std::string kernel = ::uname(&names) == 0
                                 ? json_string(fmt::format("{} {} {}", names.sysname, names.release, names.machine))
                                 : "null";
  return fmt::format(R"({{"cpuModel": {}, "cores": {}, "kernel": {}, "memoryBytes": {}}})", cpu_model(),
                     cores > 0 ? fmt::format("{}", cores) : "null", kernel,
                     pages > 0 && page_size > 0 ? fmt::format("{}", static_cast<std::uint64_t>(pages) *
                                                                        static_cast<std::uint64_t>(page_size))
                                                : "null");
}

// Byte count and SipHash-1-3 of the snapshot file, absent when unreadable.
struct FileDigest {
  std::uint64_t bytes = 0;
  std::uint64_t hash = 0;
};

std::optional<FileDigest> digest_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  kel_runtime::SipHasher13 hasher;
  FileDigest digest;
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    hasher.write(std::span<const std::uint8_t>(buffer.data(), got));
    digest.bytes += got;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  digest.hash = hasher.finish();
  return digest;
}

std::string json_samples(std::span<const Sample> samples) {
  std::string out = "[";
  for (std::size_t i = 0; i < samples.size(); ++i)
    out += (i == 0 ? "" : ", ") + json_milliseconds(milliseconds(samples[i]));
  return out + "]";
}

std::string phase_json(const PhaseResult& p) {
  const PhaseFigures& f = p.figures;
  std::string stages;
  for (std::size_t s = 0; s < ex::kLoweringStageCount; ++s) {
    const auto stage = static_cast<ex::LoweringStage>(s);
    stages += fmt::format("{}{}: {}", s == 0 ? "" : ", ", json_string(ex::lowering_stage_name(stage)),
                          json_milliseconds(milliseconds(p.stages[stage])));
  }
  const std::uint32_t memory_gap = f.horizon > p.memory_lower_bound ? f.horizon - p.memory_lower_bound : 0;
  return fmt::format(
      R"(    {{"phase": {}, "transfers": {}, "destinations": {}, "initialHorizonCycles": {}, "horizonCycles": {}, )"
      R"("endpointLowerBoundCycles": {}, "lowerBoundGapCycles": {}, "neighborhoodImprovements": {}, )"
      R"("rowWords": {}, "maximumRowWords": {}, "scheduleCodegenMinMs": {}, "scheduleCodegenMedianMs": {}, )"
      R"("scheduleCodegenP95Ms": {}, "scheduleCodegenMaxMs": {}, "validationMedianMs": {}, "reused": {}, )"
      R"("rowFingerprint": "{:016x}", "samples": {{"scheduleCodegenMs": {}, "validationMs": {}}}, )"
      R"("stagesMs": {{{}}}, "memoryLowerBoundCycles": {}, "memoryLowerBoundGapCycles": {}}})",
      f.phase, f.transfers, f.destinations, f.initial_horizon, f.horizon, f.endpoint_lower_bound, f.lower_bound_gap,
      f.neighborhood_improvements, f.row_words, f.maximum_row_words, json_milliseconds(f.schedule_min_ms),
      json_milliseconds(f.schedule_median_ms), json_milliseconds(f.schedule_p95_ms), json_milliseconds(f.schedule_max_ms),
      json_milliseconds(f.validation_median_ms), f.reused ? "true" : "false", f.row_fingerprint,
      json_samples(p.schedule_samples), json_samples(p.validation_samples), stages, p.memory_lower_bound,
      memory_gap);
}

std::string options_json(const Arguments& args) {
  std::string phases = "[";
  for (std::size_t i = 0; i < args.phases.size(); ++i) phases += fmt::format("{}{}", i == 0 ? "" : ", ", args.phases[i]);
  phases += "]";
  return fmt::format(
      R"({{"phases": {}, "warmup": {}, "iterations": {}, "firstIterationOnly": {}, "selectWidths": {}, )"
      R"("replayCache": {}, "relocateBy": {}, "dumpTile": {}}})",
      phases, args.warmup, args.iterations, args.first_iteration_only, args.select_widths, args.replay_cache,
      args.relocate_by, json_optional(args.dump_tile));
}

}  // namespace

ResultsDocument::ResultsDocument(const Arguments& args) : args_(&args), started_(std::chrono::system_clock::now()) {}

void ResultsDocument::snapshot_loaded(std::uint16_t tiles, std::size_t selected_phases) {
  tiles_ = tiles;
  selected_phases_ = selected_phases;
}

std::string ResultsDocument::render(int exit_status, const ErrorChain* error) const {
  const Arguments& args = *args_;
  std::string command_line = "[";
  for (std::size_t i = 0; i < args.command_line.size(); ++i)
    command_line += (i == 0 ? "" : ", ") + json_string(args.command_line[i]);
  command_line += "]";

  const std::optional<FileDigest> digest = digest_file(args.snapshot);
  const std::string snapshot = fmt::format(
      R"({{"path": {}, "bytes": {}, "hash": {}, "tiles": {}, "phases": {}}})", json_string(args.snapshot),
      digest ? fmt::format("{}", digest->bytes) : "null",
      digest ? fmt::format("\"{:016x}\"", digest->hash) : "null", json_optional(tiles_),
      json_optional(selected_phases_));

  std::string phases = "[";
  for (std::size_t i = 0; i < phases_.size(); ++i) phases += (i == 0 ? "\n" : ",\n") + phase_json(phases_[i]);
  phases += phases_.empty() ? "]" : "\n  ]";

  std::string error_json = "null";
  if (error != nullptr) {
    error_json = "[";
    for (std::size_t i = 0; i < error->messages().size(); ++i)
      error_json += (i == 0 ? "" : ", ") + json_string(error->messages()[i]);
    error_json += "]";
  }

  struct rusage usage {};
  const std::string peak =
      ::getrusage(RUSAGE_SELF, &usage) == 0 ? fmt::format("{}", std::uint64_t(usage.ru_maxrss) * 1024) : "null";

  return fmt::format(
      "{{\n  \"format\": {},\n  \"formatVersion\": {},\n  \"tool\": {{\"name\": \"exchange_schedule_bench\", "
      "\"version\": {}}},\n  \"commandLine\": {},\n  \"startTime\": {},\n  \"host\": {},\n  \"snapshot\": {},\n"
      "  \"options\": {},\n  \"phases\": {},\n  \"totalMs\": {},\n  \"peakMemoryBytes\": {},\n"
      "  \"exitStatus\": {},\n  \"error\": {}\n}}\n",
      json_string(kResultsFormat), kResultsFormatVersion, json_string(kCommandVersion), command_line,
      json_string(iso_utc(started_)), host_json(), snapshot, options_json(args), phases,
      total_ms_ ? json_milliseconds(*total_ms_) : "null", peak, exit_status, error_json);
}

}  // namespace kel_tests
