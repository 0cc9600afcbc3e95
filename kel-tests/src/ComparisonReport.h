// The two renderings of a comparison: an aligned plain-text table for people
// and one JSON object for machines. Both end with a newline and list every
// paired case, every unpaired one, every untested one and the overall verdict.
#pragma once

#include <string>

#include "kel_tests/ResultComparison.h"

namespace kel_tests {

/// "-" for the default options, else e.g. "select-widths,relocate-by=64".
std::string options_label(const ResultCaseKey& key);

std::string comparison_table(const Comparison& comparison, const ComparisonOptions& options);

/// {"format": "exchange_schedule_compare.comparison", "formatVersion": 2, "alpha", "thresholdPercent",
///  "allowFailed", "cases": [...], "onlyInBase": [...], "onlyInNew": [...], "failedRuns": [...], "slower",
///  "faster", "unchanged", "untested", "outputChanged", "verdict", "passed", "exitStatus"}
std::string comparison_json(const Comparison& comparison, const ComparisonOptions& options);

}  // namespace kel_tests
