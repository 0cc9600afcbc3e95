// Reading the results documents that exchange_schedule_bench --export-json
// writes (format "exchange_schedule_bench.results", version 1): what
// comparing runs needs of them. A read file always has a snapshot hash when it
// has phases, and every phase has at least its figures and a sample list.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kel_tests/ErrorChain.h"

namespace kel_tests {

inline constexpr std::string_view kResultsFormat = "exchange_schedule_bench.results";
inline constexpr std::uint64_t kResultsFormatVersion = 1;

/// What makes two phase entries the same case: the snapshot's content, the
/// phase and the options that change a phase's output.
struct ResultCaseKey {
  std::string snapshot_hash;
  std::uint32_t phase = 0;
  bool first_iteration_only = false;
  bool select_widths = false;
  bool replay_cache = false;
  std::uint32_t relocate_by = 0;

  auto operator<=>(const ResultCaseKey&) const = default;
};

struct PhaseResult {
  ResultCaseKey key;
  std::uint32_t horizon_cycles = 0;
  std::uint64_t row_words = 0;
  std::string row_fingerprint;              ///< 16 lower-case hexadecimal digits
  std::vector<double> schedule_codegen_ms;  ///< every timed sample, run order
};

struct ResultsFile {
  std::string path;           ///< where it was read from
  std::string snapshot_path;  ///< as the run recorded it; empty when null
  std::vector<PhaseResult> phases;
  std::int64_t exit_status = 0;
  std::vector<std::string> error;  ///< the run's error chain, outermost first
};

/// Reads one results document from `text`; the error says what is wrong
/// without naming a file.
[[nodiscard]] std::expected<ResultsFile, std::string> parse_results_document(std::string_view text);

/// Reads the results file at `path`; the error names it.
[[nodiscard]] std::expected<ResultsFile, ErrorChain> read_results_file(const std::filesystem::path& path);

/// A results file, or every *.json file directly inside a directory, sorted
/// by name. A directory without one is an error, as is any file in it that
/// is not a results document.
[[nodiscard]] std::expected<std::vector<ResultsFile>, ErrorChain> read_results(const std::filesystem::path& path);

}  // namespace kel_tests
