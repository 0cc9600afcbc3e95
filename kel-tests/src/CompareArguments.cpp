// Long options only, each at most once; fractions are plain decimals so that
// "nan", "inf" and hexadecimal spellings never reach the statistics.
#include "CompareArguments.h"

#include <fmt/format.h>

#include <charconv>

#include "kel_tests/Arguments.h"
#include "CommandLine.h"

namespace kel_tests {

namespace {

// Digits with an optional fraction, within [low, high] (or (low, high) when
// `open` is set).
CLI::Validator decimal_fraction(double low, double high, bool open) {
  // Accepts only digits with at most one point, which may be neither first nor last. "5" and
  // "0.05" pass, while ".5", "5.", "1.2.3", "-1", "1e-3" and "nan" fail before any conversion.
  // Only text that passes this check is converted and range-checked.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const auto point = text.find('.');
        const bool digits = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos && point != 0 &&
                            point != text.size() - 1 &&
                            (point == std::string::npos || text.find('.', point + 1) == std::string::npos);
        if (!digits) return "expected a decimal number such as 5 or 0.05";
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        // With `open` set, the ends themselves fail: --alpha 0 and --alpha 1 are refused with
        // "value out of range (0, 1)". --threshold 0 is accepted because its range is closed.
        const bool inside = open ? value > low && value < high : value >= low && value <= high;
        if (!inside) return fmt::format("value out of range {}{}, {}{}", open ? "(" : "[", low, high, open ? ")" : "]");
        return {};
      },
      "", "");
}

}  // namespace

// Works as parse_arguments does: bind fields, pre-scan argv, let CLI11 parse inside
// parse_command_line, then count the flags. Any exit is returned in place of `args`.
std::variant<CompareArguments, CommandLineExit> parse_compare_arguments(int argc, const char* const* argv) {
  CompareArguments args;
  CLI::App app(
      "Compare exchange_schedule_bench results phase by phase: medians, a Mann-Whitney U test over the "
      "scheduleCodegen samples (Holm-corrected for the number of phases), a verdict per phase, and whether the "
      "output changed",
      kCompareCommandName);
  app.set_version_flag("-V,--version", fmt::format("{} {}", kCompareCommandName, kCommandVersion), "Print version");
  // Repeats of --alpha or --threshold throw under this policy; the two flags are counted by hand
  // below.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // BASE and NEW each take one path, either a results file or a directory. Both are required, so
  // leaving one out is a usage error with status 2.
  app.add_option("BASE", args.base, "Results file of the baseline, or a directory of them (*.json)")
      ->required()
      ->type_name("");
  app.add_option("NEW", args.next, "Results file to judge, or a directory of them (*.json)")->required()->type_name("");
  app.add_option("--alpha", args.options.alpha, "Significance level of the two-sided test, held over all phases tested together (Holm's correction)")
      ->type_name("<ALPHA>")
      ->capture_default_str()
      ->check(decimal_fraction(0, 1, true));
  app.add_option("--threshold", args.options.threshold_percent,
                 "Smallest change of the median, in percent, that counts as slower or faster")
      ->type_name("<PCT>")
      ->capture_default_str()
      ->check(decimal_fraction(0, 1e6, false));
  CLI::Option* json = app.add_flag("--json", args.json, "Write one JSON object instead of the table");
  CLI::Option* allow_failed = app.add_flag(
      "--allow-failed", args.options.allow_failed,
      "Compare the completed phases of failed runs (exit status not 0) without failing the comparison; "
      "by default a failed run on either side fails it");

  const auto exit = parse_command_line(app, kCompareCommandName, "BASE NEW [OPTIONS]", [&] {
    // A value glued on with '=' is refused before CLI11 could accept it. Arguments after "--" are
    // positional and are not scanned.
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg(argv[i]);
      if (arg == "--") break;
      if (arg.starts_with("--json=")) throw CLI::ArgumentMismatch("--json takes no value");
      if (arg.starts_with("--allow-failed=")) throw CLI::ArgumentMismatch("--allow-failed takes no value");
    }
    app.parse(argc, argv);
    if (json->count() > 1) throw CLI::ArgumentMismatch("--json may be given only once");
    if (allow_failed->count() > 1) throw CLI::ArgumentMismatch("--allow-failed may be given only once");
  });
  if (exit) return *exit;
  return args;
}

}  // namespace kel_tests
