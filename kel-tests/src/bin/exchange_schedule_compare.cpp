// exchange_schedule_compare: judges NEW results against BASE results phase by
// phase. Exit status 0 when nothing is significantly slower and no output
// changed, 1 otherwise, 2 for a usage error or input that cannot be compared.
#include <fmt/format.h>

#include <cstdio>
#include <variant>

#include "kel_tests/CompareArguments.h"
#include "kel_tests/ComparisonReport.h"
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
  std::fputs(out.c_str(), stdout);
  return comparison->passed() ? 0 : 1;
}
