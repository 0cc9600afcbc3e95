// Rendering of the results document and the host facts it records.
#include "ResultsDocument.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "kel_runtime/SipHash.h"
#include "kel_runtime/JsonWriter.h"
#include "kel_tests/JsonText.h"

namespace kel_tests {

namespace ex = kel_codegen::exchange;

namespace {

using kel_runtime::JsonWriter;

// An absent value is written as JSON null, not left out.
template <class T>
void write_optional(JsonWriter& w, const std::optional<T>& value) {
  if (value)
    w.number(*value);
  else
    w.null();
}

// Durations at the nanosecond they were measured with.
void write_milliseconds(JsonWriter& w, double ms) {
  // NaN and infinity have no JSON form, so they become null.
  if (std::isfinite(ms))
    w.number_text(json_milliseconds(ms));
  else
    w.null();
}

// The time is truncated to whole milliseconds and broken down in UTC with gmtime_r, which is
// reentrant.
std::string iso_utc(std::chrono::system_clock::time_point when) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, millis % 1000);
}

// Reads the first "model name" line of the Linux cpuinfo file and returns the text after its colon
// with leading spaces removed. The result is empty when nothing follows the colon, and absent when
// the file, the line or the colon is missing.
std::optional<std::string> cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("model name")) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) break;
      const std::size_t start = line.find_first_not_of(' ', colon + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  return std::nullopt;
}

void write_optional_string(JsonWriter& w, const std::optional<std::string>& text) {
  if (text)
    w.string(*text);
  else
    w.null();
}

// Each host fact becomes null when the system call fails or reports a non-positive value.
void write_host(JsonWriter& w) {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  // The kernel text is sysname, release and machine joined by spaces, and null if uname fails.
  struct utsname names {};
  std::optional<std::string> kernel;
  if (::uname(&names) == 0) kernel = fmt::format("{} {} {}", names.sysname, names.release, names.machine);
  w.begin_object();
  w.key("cpuModel");
  write_optional_string(w, cpu_model());
  w.key("cores");
  write_optional(w, cores > 0 ? std::optional<long>(cores) : std::nullopt);
  w.key("kernel");
  write_optional_string(w, kernel);
  w.key("memoryBytes");
  // The product is taken in 64 bits: 4,194,304 pages of 4096 bytes give 17,179,869,184.
  write_optional(w, pages > 0 && page_size > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(pages) *
                                                                               static_cast<std::uint64_t>(page_size))
                                               : std::nullopt);
  w.end_object();
}

// Byte count and SipHash-1-3 of the snapshot file, absent when unreadable.
struct FileDigest {
  std::uint64_t bytes = 0;
  std::uint64_t hash = 0;
};

// Reads in 64 KiB chunks, hashing and counting each one, so files of any size use constant memory.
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
  // ferror is read before fclose. Any read error makes the digest absent, so a hash of part of a
  // file is never recorded.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  digest.hash = hasher.finish();
  return digest;
}

void write_samples(JsonWriter& w, std::span<const Sample> samples) {
  w.begin_array();
  for (const Sample sample : samples) write_milliseconds(w, milliseconds(sample));
  w.end_array();
}

// Writes key/value pairs into an object the caller has already opened.
void write_counts(JsonWriter& w, std::span<const std::pair<const char*, std::uint64_t>> counts) {
  for (const auto& [name, value] : counts) {
    w.key(name);
    w.number(value);
  }
}

// The figures are written straight into the phase object, not into a nested object.
void write_figures(JsonWriter& w, const PhaseFigures& f) {
  const std::pair<const char*, std::uint64_t> counts[] = {
      {"phase", f.phase},
      {"transfers", f.transfers},
      {"destinations", f.destinations},
      {"initialHorizonCycles", f.initial_horizon},
      {"horizonCycles", f.horizon},
      {"endpointLowerBoundCycles", f.endpoint_lower_bound},
      {"lowerBoundGapCycles", f.lower_bound_gap},
      {"neighborhoodImprovements", f.neighborhood_improvements},
      {"rowWords", f.row_words},
      {"maximumRowWords", f.maximum_row_words},
  };
  write_counts(w, counts);
  const std::pair<const char*, double> times[] = {
      {"scheduleCodegenMinMs", f.schedule_min_ms},       {"scheduleCodegenMedianMs", f.schedule_median_ms},
      {"scheduleCodegenP95Ms", f.schedule_p95_ms},       {"scheduleCodegenMaxMs", f.schedule_max_ms},
      {"validationMedianMs", f.validation_median_ms},
  };
  for (const auto& [name, value] : times) {
    w.key(name);
    write_milliseconds(w, value);
  }
  w.key("reused");
  w.boolean(f.reused);
  w.key("rowFingerprint");
  // The fingerprint is written as 16 zero-padded hex digits, so it compares as text across
  // documents.
  w.string(fmt::format("{:016x}", f.row_fingerprint));
}

template <class Numbers>
void write_numbers(JsonWriter& w, const Numbers& numbers) {
  w.begin_array();
  for (const auto number : numbers) w.number(number);
  w.end_array();
}

void write_search(JsonWriter& w, const ex::ScheduleSearchReport& search) {
  w.begin_object();
  const std::pair<const char*, std::uint64_t> counts[] = {
      {"optimizerHorizonCycles", search.optimizer_horizon},
      {"searchedHorizonCycles", search.searched_horizon},
      {"optimizerPlacements", search.optimizer_placements},
      {"placementsSpent", search.placements_spent},
  };
  write_counts(w, counts);
  w.key("improvementHorizonCycles");
  write_numbers(w, search.improvements);
  w.key("order");
  write_numbers(w, search.order);
  w.end_object();
}

// The gap is clamped at zero: a horizon of 900 against a bound of 950 gives 0, not a wrapped
// unsigned value.
void write_schedule_bound(JsonWriter& w, const ex::ScheduleLowerBound& bound, std::uint32_t horizon) {
  const std::pair<const char*, std::uint64_t> figures[] = {
      {"scheduleLowerBoundCycles", bound.cycles},
      {"scheduleLowerBoundGapCycles", horizon > bound.cycles ? horizon - bound.cycles : 0},
  };
  write_counts(w, figures);
  const ex::ScheduleBoundIngredients& in = bound.ingredients;
  const std::pair<const char*, std::uint64_t> ingredients[] = {
      {"endpointWork", in.endpoint_work}, {"memoryElement", in.memory_element}, {"chain", in.chain},
      {"sendPort", in.send_port},         {"receivePort", in.receive_port},     {"memoryWindow", in.memory_window},
      {"serialSet", in.serial_set},       {"conflictCycle", in.conflict_cycle}, {"conflictPath", in.conflict_path},
  };
  w.key("scheduleBoundIngredients");
  w.begin_object();
  write_counts(w, ingredients);
  w.end_object();
}

// The optional bound and search members are left out entirely when absent, not written as null.
void write_phase(JsonWriter& w, const PhaseResult& p) {
  w.begin_object();
  write_figures(w, p.figures);
  w.key("samples");
  w.begin_object();
  w.key("scheduleCodegenMs");
  write_samples(w, p.schedule_samples);
  w.key("validationMs");
  write_samples(w, p.validation_samples);
  w.end_object();
  w.key("stagesMs");
  w.begin_object();
  for (std::size_t s = 0; s < ex::kLoweringStageCount; ++s) {
    // Relies on the stage enumerators running from 0 to kLoweringStageCount - 1.
    const auto stage = static_cast<ex::LoweringStage>(s);
    w.key(ex::lowering_stage_name(stage));
    write_milliseconds(w, milliseconds(p.stages[stage]));
  }
  w.end_object();
  const std::uint32_t horizon = p.figures.horizon;
  w.key("memoryLowerBoundCycles");
  w.number(p.memory_lower_bound);
  w.key("memoryLowerBoundGapCycles");
  // The same clamp at zero as the schedule bound gap.
  w.number(horizon > p.memory_lower_bound ? horizon - p.memory_lower_bound : 0);
  if (p.schedule_lower_bound) write_schedule_bound(w, *p.schedule_lower_bound, horizon);
  if (p.search) {
    w.key("search");
    write_search(w, *p.search);
  }
  w.end_object();
}

void write_options(JsonWriter& w, const Arguments& args) {
  w.begin_object();
  w.key("phases");
  w.begin_array();
  for (const std::uint32_t phase : args.phases) w.number(phase);
  w.end_array();
  w.key("warmup");
  w.number(args.warmup);
  w.key("iterations");
  w.number(args.iterations);
  // The three flags share one loop because each is a named boolean.
  for (const auto& [name, value] : {std::pair{"firstIterationOnly", args.first_iteration_only},
                                    std::pair{"selectWidths", args.select_widths},
                                    std::pair{"replayCache", args.replay_cache}}) {
    w.key(name);
    w.boolean(value);
  }
  w.key("relocateBy");
  w.number(args.relocate_by);
  w.key("dumpTile");
  write_optional(w, args.dump_tile);
  // Recorded only when given, so that other runs' documents stay as they were.
  if (args.search_effort > 0) {
    w.key("searchEffort");
    w.number(args.search_effort);
  }
  if (args.orders) {
    w.key("orders");
    w.string(*args.orders);
  }
  w.end_object();
}

// Bytes and hash are null together when the file cannot be read. Tiles and phases are null until
// snapshot_loaded has been called.
void write_snapshot(JsonWriter& w, const std::string& path, std::optional<std::uint16_t> tiles,
                    std::optional<std::size_t> selected_phases) {
  const std::optional<FileDigest> digest = digest_file(path);
  w.begin_object();
  w.key("path");
  w.string(path);
  w.key("bytes");
  write_optional(w, digest ? std::optional(digest->bytes) : std::nullopt);
  w.key("hash");
  write_optional_string(w, digest ? std::optional(fmt::format("{:016x}", digest->hash)) : std::nullopt);
  w.key("tiles");
  write_optional(w, tiles);
  w.key("phases");
  write_optional(w, selected_phases);
  w.end_object();
}

// The messages outermost first, and the kind of the lowering error at the
// root when there is one (a failed phase, an invalid snapshot).
void write_error(JsonWriter& w, const ErrorChain* error) {
  // With no error, "error" is null and errorKind is left out.
  w.line_break(2);
  w.key("error");
  if (error == nullptr) return w.null();
  w.begin_array();
  for (const std::string& message : error->messages()) w.string(message);
  w.end_array();
  w.line_break(2);
  w.key("errorKind");
  // errorKind is null when the chain has no lowering error at its root.
  if (const auto& root = error->lowering_error())
    w.string(ex::ExchangeLoweringError::kind_name(root->kind()));
  else
    w.null();
}

}  // namespace

// Only a pointer to args is kept, so the Arguments must outlive the document. The start time is
// taken at construction.
ResultsDocument::ResultsDocument(const Arguments& args) : args_(&args), started_(std::chrono::system_clock::now()) {}

void ResultsDocument::snapshot_loaded(std::uint16_t tiles, std::size_t selected_phases) {
  tiles_ = tiles;
  selected_phases_ = selected_phases;
}

// The method is const and builds a fresh string each time, so it can be rendered again, for
// example after a later failure.
std::string ResultsDocument::render(int exit_status, const ErrorChain* error) const {
  const Arguments& args = *args_;
  std::string out;
  JsonWriter w(out, JsonWriter::Spacing::Spaced);
  // One member a line; phases one a line below their key.
  const auto member = [&](const char* name) {
    w.line_break(2);
    w.key(name);
  };
  w.begin_object();
  member("format");
  w.string(kResultsFormat);
  member("formatVersion");
  w.number(kResultsFormatVersion);
  member("tool");
  w.begin_object();
  w.key("name");
  w.string("exchange_schedule_bench");
  w.key("version");
  w.string(kCommandVersion);
  w.end_object();
  member("commandLine");
  w.begin_array();
  for (const std::string& arg : args.command_line) w.string(arg);
  w.end_array();
  member("startTime");
  w.string(iso_utc(started_));
  member("host");
  write_host(w);
  member("snapshot");
  write_snapshot(w, args.snapshot, tiles_, selected_phases_);
  member("options");
  write_options(w, args);
  member("phases");
  w.begin_array();
  for (const PhaseResult& phase : phases_) {
    w.line_break(4);
    write_phase(w, phase);
  }
  // Breaks the line before the closing bracket only when there are phases, so an empty list stays
  // [] on one line.
  if (!phases_.empty()) w.line_break(2);
  w.end_array();
  member("totalMs");
  if (total_ms_)
    write_milliseconds(w, *total_ms_);
  else
    w.null();
  // On Linux, ru_maxrss is in kilobytes, hence the multiplication by 1024.
  struct rusage usage {};
  member("peakMemoryBytes");
  write_optional(w, ::getrusage(RUSAGE_SELF, &usage) == 0 ? std::optional(std::uint64_t(usage.ru_maxrss) * 1024)
                                                          : std::nullopt);
  member("exitStatus");
  w.number(exit_status);
  write_error(w, error);
  // Puts the closing brace at column zero, and the document ends with a newline.
  w.line_break(0);
  w.end_object();
  out.push_back('\n');
  return out;
}

}  // namespace kel_tests
