// Results documents: the format check first (so another kind of JSON file is
// named as such), then only the fields a comparison reads, each converted from
// its raw number text at the field's own width.
#include "kel_tests/ResultsFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "JsonValue.h"
#include "TextFile.h"
#include "kel_runtime/Try.h"

namespace kel_tests {

namespace {

using Kind = JsonValue::Kind;
// Each helper below returns either the value or a message that starts with the field's path, so
// the first failing field names itself.
template <typename T>
using Result = std::expected<T, std::string>;

// Builds the message "<where>: expected <what>", e.g. "options.replayCache: expected true or
// false".
std::unexpected<std::string> wrong(std::string_view where, std::string_view expected) {
  return std::unexpected(fmt::format("{}: expected {}", where, expected));
}

// A parent that is not an object fails as "expected an object" at the parent's path, and an absent
// key fails as "<where>.<key>: missing". The returned pointer points into `object`, so it is only
// usable while the parsed tree lives.
Result<const JsonValue*> member(const JsonValue& object, std::string_view where, std::string_view key) {
  if (object.kind != Kind::Object) return wrong(where, "an object");
  const JsonValue* value = object.find(key);
  if (value == nullptr) return std::unexpected(fmt::format("{}.{}: missing", where, key));
  return value;
}

// Converts the number's raw text with std::from_chars at width T, and needs the whole text
// consumed with no range error. For T = std::uint32_t, "4294967296" is out of range, "1e3" and
// "2.0" stop early and "-1" fails, and each gives "expected an integer from 0 to 4294967295". The
// kind is checked in the same condition, so a string of digits also fails.
template <typename T>
Result<T> integer(const JsonValue& value, std::string_view where) {
  T out{};
  const auto& text = value.text;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (value.kind != Kind::Number || ec != std::errc() || end != text.data() + text.size())
    return wrong(where,
                 fmt::format("an integer from {} to {}", std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  return out;
}

// Parses the raw text as a double that must use all the text, be finite and not be below zero, so
// "12.5" passes while "-0.25" or "1e400" (out of range) fails.
Result<double> milliseconds(const JsonValue& value, std::string_view where) {
  double out = 0;
  const auto& text = value.text;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (value.kind != Kind::Number || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out) ||
      out < 0)
    return wrong(where, "a number of milliseconds (finite, not negative)");
  return out;
}

Result<bool> boolean(const JsonValue& value, std::string_view where) {
  if (value.kind != Kind::Bool) return wrong(where, "true or false");
  return value.boolean;
}

// Accepts exactly 16 characters from 0-9 and a-f, so upper-case digits or a shorter string fail.
Result<std::string> hex16(const JsonValue& value, std::string_view where) {
  const bool ok = value.kind == Kind::String && value.text.size() == 16 &&
                  value.text.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!ok) return wrong(where, "16 lower-case hexadecimal digits");
  return value.text;
}

// Checks the format before anything else, so a JSON file of another kind gets one message about
// the format rather than a list of missing fields. The version is compared as text with "1", so
// "1.0" or "2" is reported as unsupported, quoting that text, and a version that is not a number
// is reported as "of the wrong type".
Result<bool> check_format(const JsonValue& root) {
  const JsonValue* format = root.kind == Kind::Object ? root.find("format") : nullptr;
  if (format == nullptr || format->kind != Kind::String || format->text != kResultsFormat)
    return std::unexpected(
        fmt::format("not an exchange_schedule_bench results document (no \"format\": \"{}\")", kResultsFormat));
  const JsonValue* version = root.find("formatVersion");
  if (version == nullptr) return std::unexpected(std::string("formatVersion: missing"));
  if (version->kind != Kind::Number || version->text != std::to_string(kResultsFormatVersion))
    return std::unexpected(fmt::format("results format version {} is not supported (this tool reads version {})",
                                       version->kind == Kind::Number ? version->text : "of the wrong type",
                                       kResultsFormatVersion));
  return true;
}

// The options of the run that decide a phase's output.
Result<ResultCaseKey> case_options(const JsonValue& root) {
  // All four options are required, and each failure names its path, e.g. "options.relocateBy:
  // missing".
  ResultCaseKey key;
  const JsonValue* options = TRY(member(root, "document", "options"));
  const JsonValue* field = TRY(member(*options, "options", "firstIterationOnly"));
  key.first_iteration_only = TRY(boolean(*field, "options.firstIterationOnly"));
  field = TRY(member(*options, "options", "selectWidths"));
  key.select_widths = TRY(boolean(*field, "options.selectWidths"));
  field = TRY(member(*options, "options", "replayCache"));
  key.replay_cache = TRY(boolean(*field, "options.replayCache"));
  field = TRY(member(*options, "options", "relocateBy"));
  key.relocate_by = TRY(integer<std::uint32_t>(*field, "options.relocateBy"));
  return key;
}

// Starts from the run's options key and fills in this entry's phase number. Only the schedule
// codegen samples are read from "samples", each checked as milliseconds under a path such as
// "phases[2].samples.scheduleCodegenMs[5]", and other members of the entry are not read.
Result<PhaseResult> phase_result(const JsonValue& entry, std::string_view where, const ResultCaseKey& run_key) {
  PhaseResult phase;
  phase.key = run_key;
  const JsonValue* field = TRY(member(entry, where, "phase"));
  phase.key.phase = TRY(integer<std::uint32_t>(*field, fmt::format("{}.phase", where)));
  field = TRY(member(entry, where, "horizonCycles"));
  phase.horizon_cycles = TRY(integer<std::uint32_t>(*field, fmt::format("{}.horizonCycles", where)));
  field = TRY(member(entry, where, "rowWords"));
  phase.row_words = TRY(integer<std::uint64_t>(*field, fmt::format("{}.rowWords", where)));
  field = TRY(member(entry, where, "rowFingerprint"));
  phase.row_fingerprint = TRY(hex16(*field, fmt::format("{}.rowFingerprint", where)));
  const JsonValue* samples = TRY(member(entry, where, "samples"));
  const std::string samples_where = fmt::format("{}.samples", where);
  field = TRY(member(*samples, samples_where, "scheduleCodegenMs"));
  const std::string list_where = fmt::format("{}.scheduleCodegenMs", samples_where);
  if (field->kind != Kind::Array) return wrong(list_where, "an array");
  phase.schedule_codegen_ms.reserve(field->items.size());
  for (std::size_t i = 0; i < field->items.size(); ++i) {
    double sample = TRY(milliseconds(field->items[i], fmt::format("{}[{}]", list_where, i)));
    phase.schedule_codegen_ms.push_back(sample);
  }
  return phase;
}

// exitStatus is read at 64 bits. An "error" of null leaves file.error empty, and an array adds its
// messages in order, failing at the first item that is not a string.
Result<bool> run_outcome(const JsonValue& root, ResultsFile& file) {
  const JsonValue* field = TRY(member(root, "document", "exitStatus"));
  file.exit_status = TRY(integer<std::int64_t>(*field, "exitStatus"));
  field = TRY(member(root, "document", "error"));
  if (field->kind == Kind::Null) return true;
  if (field->kind != Kind::Array) return wrong("error", "null or an array of messages");
  for (std::size_t i = 0; i < field->items.size(); ++i) {
    if (field->items[i].kind != Kind::String) return wrong(fmt::format("error[{}]", i), "a string");
    file.error.push_back(field->items[i].text);
  }
  return true;
}

// Reads in a fixed order: format, options, snapshot path, phases, snapshot hash, each phase, then
// the outcome. The first failure is the result.
Result<ResultsFile> results_of(const JsonValue& root) {
  TRY(check_format(root));
  ResultsFile file;
  ResultCaseKey run_key = TRY(case_options(root));
  const JsonValue* snapshot = TRY(member(root, "document", "snapshot"));
  const JsonValue* field = TRY(member(*snapshot, "snapshot", "path"));
  // A null path is allowed and leaves snapshot_path as it was default-built.
  if (field->kind == Kind::String)
    file.snapshot_path = field->text;
  else if (field->kind != Kind::Null)
    return wrong("snapshot.path", "a string or null");
  const JsonValue* phases = TRY(member(root, "document", "phases"));
  if (phases->kind != Kind::Array) return wrong("phases", "an array");
  field = TRY(member(*snapshot, "snapshot", "hash"));
  // A run that could not read its snapshot has no hash, and then no phases.
  if (field->kind != Kind::Null || !phases->items.empty()) run_key.snapshot_hash = TRY(hex16(*field, "snapshot.hash"));
  // Every phase entry starts from the same run_key, so all of them share the run's options and
  // snapshot hash.
  for (std::size_t i = 0; i < phases->items.size(); ++i) {
    PhaseResult phase = TRY(phase_result(phases->items[i], fmt::format("phases[{}]", i), run_key));
    file.phases.push_back(std::move(phase));
  }
  TRY(run_outcome(root, file));
  return file;
}

}  // namespace

// JSON syntax errors get the prefix "not JSON: ", which keeps them apart from the field errors of
// results_of.
std::expected<ResultsFile, std::string> parse_results_document(std::string_view text) {
  auto root = parse_json(text);
  if (!root) return std::unexpected("not JSON: " + root.error());
  return results_of(*root);
}

std::expected<ResultsFile, ErrorChain> read_results_file(const std::filesystem::path& path) {
  // The same context is added to read and parse errors, so either one names the file, and path is
  // set only on success.
  const auto context = fmt::format("read results file {}", path.string());
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context(context));
  auto file = parse_results_document(*text);
  if (!file) return std::unexpected(ErrorChain(std::move(file.error())).context(context));
  file->path = path.string();
  return std::move(*file);
}

// Anything that is not a directory, including a path whose check fails, is read as one results
// file and gives a one-element list.
std::expected<std::vector<ResultsFile>, ErrorChain> read_results(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    auto file = read_results_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return std::vector<ResultsFile>{std::move(*file)};
  }
  std::vector<std::filesystem::path> names;
  // Collects the non-directory entries ending in ".json". An error from the iterator or from an
  // entry's type check ends the loop and is reported below with the directory as context.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json" && !it->is_directory(ec)) names.push_back(it->path());
  if (ec)
    return std::unexpected(ErrorChain(ec.message()).context(fmt::format("read results directory {}", path.string())));
  // A directory with no matching files is an error rather than an empty list.
  if (names.empty())
    return std::unexpected(
        ErrorChain("no results files (*.json) in it").context(fmt::format("read results directory {}", path.string())));
  // Sorting by path gives the files a fixed order whatever order the directory lists them in.
  std::sort(names.begin(), names.end());
  std::vector<ResultsFile> files;
  for (const auto& name : names) {
    auto file = read_results_file(name);
    // The first file that fails ends the whole read, and no partial list is returned.
    if (!file) return std::unexpected(std::move(file.error()));
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace kel_tests
