// exchange_schedule_compare: judges NEW results against BASE results phase by
// phase. Exit status 0 when timings were tested and nothing is slower, no
// output changed and no run failed; 1 when something is; 3 when no phase
// could be tested; 2 for a usage error, input that cannot be compared, or a
// report that could not be written.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include "CompareArguments.h"
#include "ComparisonReport.h"
#include "kel_tests/ResultComparison.h"
#include "kel_tests/ResultsFile.h"

int main(int argc, char** argv) {
  auto parsed = kel_tests::parse_compare_arguments(argc, argv);
  if (auto* exit = std::get_if<kel_tests::CommandLineExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const auto& args = std::get<kel_tests::CompareArguments>(parsed);

  auto base = kel_tests::read_results(args.base);
  if (!base) {
    std::fputs(base.error().render().c_str(), stderr);
    return 2;
  }
  auto next = kel_tests::read_results(args.next);
  if (!next) {
    std::fputs(next.error().render().c_str(), stderr);
    return 2;
  }
  auto comparison = kel_tests::compare_results(*base, *next, args.options);
  if (!comparison) {
    const auto error =
        kel_tests::ErrorChain(comparison.error()).context(fmt::format("compare {} with {}", args.base, args.next));
    std::fputs(error.render().c_str(), stderr);
    return 2;
  }
  const std::string out = args.json ? kel_tests::comparison_json(*comparison, args.options)
                                    : kel_tests::comparison_table(*comparison, args.options);
  // A verdict that never reached its reader must not end in a success.
  errno = 0;
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    const auto failure = kel_tests::ErrorChain(fmt::format("{} (os error {})", std::strerror(error), error))
                             .context("write standard output");
    std::fputs(failure.render().c_str(), stderr);
    return 2;
  }
  return kel_tests::outcome_exit_status(comparison->outcome());
}
