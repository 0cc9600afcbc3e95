// The parsed command line of exchange_schedule_compare and its parser.
#pragma once

#include <string>
#include <variant>

#include "kel_tests/CommandLineExit.h"
#include "kel_tests/ResultComparison.h"

namespace kel_tests {

inline constexpr const char* kCompareCommandName = "exchange_schedule_compare";

struct CompareArguments {
  std::string base;
  std::string next;
  ComparisonOptions options;
  bool json = false;
};

/// Parses `argv` (program name first). Never throws.
std::variant<CompareArguments, CommandLineExit> parse_compare_arguments(int argc, const char* const* argv);

}  // namespace kel_tests
