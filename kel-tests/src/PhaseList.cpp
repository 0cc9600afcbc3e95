// Listing a snapshot's phases: ids are not contiguous, so a user choosing
// --phase values needs to see them.
#include "kel_tests/PhaseList.h"

#include <cstdio>

#include <fmt/format.h>

#include "kel_runtime/Try.h"
#include "kel_tests/StartUp.h"
#include "ReportOutput.h"

namespace kel_tests {

std::string phase_list_line(const kel_codegen::exchange::ExchangeScheduleProblem& problem) {
  std::size_t destinations = 0;
  for (const auto& transfer : problem.transfers) destinations += transfer.destinations.size();
  return fmt::format("phase={} transfers={} destinations={}", problem.phase, problem.transfers.size(), destinations);
}

std::expected<void, ErrorChain> list_phases(const Arguments& args) {
  auto loaded = load_benchmark(args);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  std::string text;
  for (const auto& problem : loaded->snapshot.phases) text += phase_list_line(problem) + "\n";
  TRY(write_output(stdout, text));
  return flush_output(stdout);
}

}  // namespace kel_tests
