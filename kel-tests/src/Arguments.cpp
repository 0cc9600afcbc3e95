// Command-line parsing: long options only, one value per occurrence, every
// option but --phase at most once; the parser's exceptions stop here.
#include "kel_tests/Arguments.h"

#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace kel_tests {

namespace {

// Two spellings count as one file when they are the same string, or when both weakly canonicalise
// without error to the same path. Canonicalising resolves symlinks in the existing prefix and
// lexical parts such as "." and "..", so "out.json" and "./out.json" match. If either call fails,
// only exact string equality counts.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error_a, error_b;
  const auto canonical_a = std::filesystem::weakly_canonical(a, error_a);
  const auto canonical_b = std::filesystem::weakly_canonical(b, error_b);
  return a == b || (!error_a && !error_b && canonical_a == canonical_b);
}

}  // namespace

// Binds each option to a field of `args` or to a local, and lets CLI11 parse inside
// parse_command_line so every exception becomes an exit. Afterwards it copies the locals into
// `args` only for options that actually appeared. A returned CommandLineExit means no run: help
// and version give status 0, usage errors status 2.
std::variant<Arguments, CommandLineExit> parse_arguments(int argc, const char* const* argv) {
  Arguments args;
  std::size_t dump_tile = 0;
  CLI::App app("Replay and validate production exchange scheduling without KEL hardware", kCommandName);
  app.set_version_flag("-V,--version", fmt::format("{} {}", kCommandName, kCommandVersion), "Print version");
  // Options added after this line throw when given twice. --phase overrides this with TakeAll, and
  // the four flags are counted by hand after parsing.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  app.add_option("SNAPSHOT", args.snapshot, "JSON snapshot written by kel-trivial-test --export-exchange-schedule")
      ->required()
      ->type_name("");
  // expected(1) with allow_extra_args(false) makes each occurrence take exactly one value, and
  // TakeAll keeps every occurrence. So "--phase 3 --phase 7" gives {3, 7}, while in "--phase 3 7"
  // the 7 is left as a positional argument rather than a phase.
  app.add_option("--phase", args.phases, "Restrict the benchmark to these physical exchange phase IDs")
      ->type_name("<PHASES>")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(decimal_of_width<std::uint32_t>());
  // capture_default_str makes --help show whatever value Arguments initialises the field to.
  app.add_option("--warmup", args.warmup, "Untimed scheduler/codegen runs before measurement")
      ->type_name("<WARMUP>")
      ->capture_default_str()
      ->check(decimal_of_width<std::size_t>());
  app.add_option("--iterations", args.iterations, "Timed scheduler/codegen runs per selected phase")
      ->type_name("<ITERATIONS>")
      ->capture_default_str()
      ->check(decimal_of_width<std::size_t>());
  CLI::Option* first_iteration_only = app.add_flag("--first-iteration-only", args.first_iteration_only,
               "Ignore sender addresses after the first Repeat iteration. This reproduces the unsafe scheduler "
               "behavior used before Repeat-aware memory-element hazard checking");
  CLI::Option* select_widths = app.add_flag("--select-widths", args.select_widths,
               "Include the production comparison of ordinary and paired transfers");
  CLI::Option* replay_cache = app.add_flag("--replay-cache", args.replay_cache,
               "Populate the production recipe cache before timing, then measure replay");
  app.add_option("--relocate-by", args.relocate_by,
                 "Relocate every source/destination by this many bytes after cache warmup")
      ->type_name("<RELOCATE_BY>")
      ->capture_default_str()
      ->check(decimal_of_width<std::uint32_t>());
  // Parsed into the local `dump_tile` and copied into `args` only when the option was given and
  // the whole parse succeeded.
  CLI::Option* dump = app.add_option("--dump-tile", dump_tile,
                                     "Decode the generated exchange program for this logical tile")
                          ->type_name("<DUMP_TILE>")
                          ->check(decimal_of_width<std::size_t>());

  std::string export_json, export_trace;
  CLI::Option* json = app.add_option("--export-json", export_json,
                                     "Write the run's results as a JSON document to this file")
                          ->type_name("<FILE>");
  CLI::Option* trace = app.add_option("--export-trace", export_trace,
                                      "Write the schedules of the first timed runs as trace events to this file")
                           ->type_name("<FILE>");
  CLI::Option* search_effort =
      app.add_option("--search-effort", args.search_effort,
                     "After the optimiser, spend this many times its placements searching for a strictly shorter "
                     "schedule; the results document records the search and each phase's winning order")
          ->type_name("<N>")
          ->check(decimal_of_width<std::uint32_t>());
  std::string orders;
  CLI::Option* orders_option =
      app.add_option("--orders", orders,
                     "Place each selected phase's transfers in the order that this results document (written with "
                     "--search-effort and --export-json) records for the phase, instead of optimising")
          ->type_name("<FILE>");
  CLI::Option* list_phases =
      app.add_flag("--list-phases", args.list_phases,
                   "List each phase of the snapshot (id, transfers, destinations) and schedule nothing");
  // Options that shape a run; a listing runs nothing, so any of them with it
  // is a mistake worth reporting rather than ignoring.
  const std::vector<const CLI::Option*> run_options{
      app.get_option("--phase"),         app.get_option("--warmup"),        app.get_option("--iterations"),
      first_iteration_only,              select_widths,                     replay_cache,
      app.get_option("--relocate-by"),   dump,                              json,
      trace,                             search_effort,                     orders_option};

  // Everything that can throw runs inside this lambda. The pre-scan, CLI11's parse and the
  // cross-option checks all throw CLI11 parse errors, which parse_command_line turns into a usage
  // message with status 2.
  const auto exit = parse_command_line(app, kCommandName, "SNAPSHOT [OPTIONS]", [&] {
    // CLI11 accepts `--flag=value` and repeated flags; this command's flags
    // take no value and, like every option but --phase, come at most once.
    for (int i = 1; i < argc; ++i) {
      // A match needs the exact flag name followed by '=', so "--select-widths=1" is refused here
      // while a longer name such as "--select-widths-x" is left for CLI11 to reject. Scanning
      // stops at "--" because everything after it is positional.
      const std::string_view arg(argv[i]);
      if (arg == "--") break;
      for (std::string_view flag : {"--first-iteration-only", "--select-widths", "--replay-cache", "--list-phases"})
        if (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=')
          throw CLI::ArgumentMismatch(fmt::format("{} takes no value", flag));
    }
    app.parse(argc, argv);
    // Counted after parsing, so "--replay-cache --replay-cache" has a count of 2 and ends with
    // status 2.
    for (const CLI::Option* flag : {first_iteration_only, select_widths, replay_cache, list_phases})
      if (flag->count() > 1) throw CLI::ArgumentMismatch(fmt::format("{} may be given only once", flag->get_name()));
    if (list_phases->count() > 0)
      for (const CLI::Option* option : run_options)
        if (option->count() > 0)
          throw CLI::ValidationError(
              fmt::format("--list-phases schedules nothing and takes no {}", option->get_name()));
    // The recipe cache remembers optimised schedules only.
    for (const CLI::Option* option : {search_effort, orders_option})
      if (option->count() > 0 && select_widths->count() > 0)
        throw CLI::ValidationError(fmt::format("{} cannot be combined with --select-widths", option->get_name()));
    // Both exports write a temporary file named after their target.
    if (json->count() > 0 && trace->count() > 0 && same_file(export_json, export_trace))
      throw CLI::ValidationError("--export-json and --export-trace name the same file");
  });
  // On any exit the partly filled `args` is dropped, so none of the copies below run for help,
  // version or errors.
  if (exit) return *exit;
  if (dump->count() > 0) args.dump_tile = dump_tile;
  if (json->count() > 0) args.export_json = export_json;
  if (trace->count() > 0) args.export_trace = export_trace;
  if (orders_option->count() > 0) args.orders = orders;
  // Keeps the whole argv exactly as given, program name included.
  args.command_line.assign(argv, argv + argc);
  return args;
}

}  // namespace kel_tests
