// Command line of the snapshot generator: long options only, each at most
// once, plain decimal numbers; CLI11's exceptions stop here.
#include "kel_tests/gen/GeneratorOptions.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kel_codegen/exchange/PendingTransfer.h"
#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/Topology.h"
#include "CommandLine.h"
#include "kel_tests/gen/TransferWords.h"

namespace kel_tests::gen {

namespace {

// Joins every family name in kWorkloadFamilies order with ", "; used by both the --family help and
// the unknown-family error.
std::string family_list() {
  std::string names;
  for (const WorkloadFamily family : kWorkloadFamilies) {
    if (!names.empty()) names += ", ";
    names += workload_family_name(family);
  }
  return names;
}

// Wraps the message with the generator's name and "[OPTIONS]" usage line.
std::string usage_error(std::string_view message) {
  return kel_tests::usage_error(kGeneratorName, "[OPTIONS]", message);
}

}  // namespace

// Returns the text of the first failed check, or nullopt when all pass; each range check runs
// before the checks that compare or combine values.
std::optional<std::string> check_generator_options(const GeneratorOptions& options) {
  using kel_codegen::exchange::kMaxTransferWords;
  if (options.tiles < 1 || options.tiles > kel_exchange::Topology::kR817Tiles)
    return fmt::format("--tiles {} is outside 1..{}", options.tiles, kel_exchange::Topology::kR817Tiles);
  // Some families need more tiles than the bare minimum of 1, so this is checked after the board
  // range.
  if (const std::uint16_t least = workload_family_least_tiles(options.family); options.tiles < least)
    return fmt::format("--family {} needs at least {} tiles, not --tiles {}", workload_family_name(options.family),
                       least, options.tiles);
  if (options.min_words < 1 || options.min_words > kMaxTransferWords)
    return fmt::format("--min-words {} is outside 1..{}", options.min_words, kMaxTransferWords);
  if (options.max_words < 1 || options.max_words > kMaxTransferWords)
    return fmt::format("--max-words {} is outside 1..{}", options.max_words, kMaxTransferWords);
  // Reached only when both bounds are in range, so the message is about their order alone.
  if (options.min_words > options.max_words)
    return fmt::format("--min-words {} is above --max-words {}", options.min_words, options.max_words);
  if (options.phases > kMaxGeneratedPhases)
    return fmt::format("--phases {} is above {}", options.phases, kMaxGeneratedPhases);
  // Widening to 64 bits before multiplying stops the product wrapping, e.g. 100000 phases times
  // 100000 transfers is 10^10, which 32 bits cannot hold.
  if (std::uint64_t{options.phases} * options.transfers > kMaxGeneratedTransfers)
    return fmt::format("--phases {} times --transfers {} exceeds {} transfers", options.phases, options.transfers,
                       kMaxGeneratedTransfers);
  // A paired family fails when no even word count of at least kMinPairedWords lies between the two
  // bounds.
  if (workload_family_needs_paired_words(options.family) &&
      !TransferWords(options.min_words, options.max_words).has_paired())
    return fmt::format("--family {} needs an even word count of at least {} within --min-words..--max-words",
                       workload_family_name(options.family), kel_codegen::exchange::kMinPairedWords);
  return std::nullopt;
}

std::variant<GeneratorOptions, CommandLineExit> parse_generator_arguments(int argc, const char* const* argv) {
  GeneratorOptions options;
  // The family is parsed as text and mapped to the enum after parsing, so an unknown name gets its
  // own message listing the known ones.
  std::string family = std::string(workload_family_name(options.family));
  CLI::App app("Write a valid exchange-schedule snapshot (schema 3) for a named workload family", kGeneratorName);
  app.set_version_flag("-V,--version", fmt::format("{} {}", kGeneratorName, kGeneratorVersion), "Print version");
  // With the Throw policy, a repeated option is an error instead of the last value silently
  // winning.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  app.add_option("--family", family, fmt::format("Workload family: {}", family_list()))
      ->type_name("<NAME>")
      ->capture_default_str();
  // The help text's range is not enforced here; check_generator_options checks it against
  // kR817Tiles.
  app.add_option("--tiles", options.tiles, "Logical tiles of the snapshot (1..1472)")
      ->type_name("<N>")
      ->capture_default_str()
      ->check(decimal_of_width<std::uint16_t>());
  app.add_option("--phases", options.phases, "Exchange phases to write")
      ->type_name("<N>")
      ->capture_default_str()
      ->check(decimal_of_width<std::uint32_t>());
  app.add_option("--transfers", options.transfers, "Transfers per phase (the mix family varies it up to this)")
      ->type_name("<N>")
      ->capture_default_str()
      ->check(decimal_of_width<std::uint32_t>());
  app.add_option("--min-words", options.min_words, fmt::format("Smallest payload in 32-bit words (1..{})", kel_exchange::kMaxExchangeWords))
      ->type_name("<N>")
      ->capture_default_str()
      ->check(decimal_of_width<std::uint32_t>());
  app.add_option("--max-words", options.max_words, fmt::format("Largest payload in 32-bit words (1..{})", kel_exchange::kMaxExchangeWords))
      ->type_name("<N>")
      ->capture_default_str()
      ->check(decimal_of_width<std::uint32_t>());
  app.add_option("--seed", options.seed, "Seed; equal options and seed give an identical snapshot")
      ->type_name("<N>")
      ->capture_default_str()
      ->check(decimal_of_width<std::uint64_t>());
  app.add_option("--output", options.output, "File to write (default: standard output)")->type_name("<FILE>");

  // When parse_command_line returns an exit, that exit is returned instead of options.
  if (auto exit = parse_command_line(app, kGeneratorName, "[OPTIONS]", [&] { app.parse(argc, argv); })) return *exit;
  const auto parsed_family = workload_family_from_name(family);
  // An unknown family is a usage error with status 2.
  if (!parsed_family)
    return CommandLineExit{usage_error(fmt::format("unknown family '{}' (known: {})", family, family_list())), 2};
  options.family = *parsed_family;
  // "-" is turned into the empty path, which the help text gives as standard output.
  if (options.output == "-") options.output.clear();
  // Validation runs after the family is resolved, because the tile and word checks depend on it.
  if (auto problem = check_generator_options(options)) return CommandLineExit{usage_error(*problem), 2};
  return options;
}

}  // namespace kel_tests::gen
