// Holm's step-down adjustment: known adjusted values, the running maximum that
// keeps their order, the cap at 1 and equal p-values.
#include "kel_tests/HolmCorrection.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kel_tests::holm_adjusted;

TEST(HolmCorrection, AdjustedValuesOfKnownCases) {
  const struct {
    const char* name;
    std::vector<double> p, adjusted;
  } cases[] = {
      {"none", {}, {}},
      {"one is its own family", {0.03}, {0.03}},
      // Sorted: 0.005 * 4, 0.01 * 3, 0.03 * 2, then 0.04 * 1 lifted to the 0.06 before it.
      {"four, given unsorted", {0.01, 0.04, 0.03, 0.005}, {0.03, 0.06, 0.06, 0.02}},
      {"capped at 1", {0.5, 0.6}, {1.0, 1.0}},
      {"equal values stay equal", {0.01, 0.01, 0.2}, {0.03, 0.03, 0.2}},
      // 39 phases: one chance p of 0.02 is nothing; 1e-5 still is.
      {"many phases", std::vector<double>(38, 0.02), std::vector<double>(38, 0.76)},
  };
  for (const auto& c : cases) {
    const auto adjusted = holm_adjusted(c.p);
    ASSERT_EQ(adjusted.size(), c.adjusted.size()) << c.name;
    for (std::size_t i = 0; i < adjusted.size(); ++i) EXPECT_NEAR(adjusted[i], c.adjusted[i], 1e-12) << c.name << " " << i;
  }
  std::vector<double> family(39, 0.02);
  family[7] = 1e-5;
  const auto adjusted = holm_adjusted(family);
  EXPECT_NEAR(adjusted[7], 39e-5, 1e-15);
  EXPECT_NEAR(adjusted[0], 0.76, 1e-12);
}

// Rejections are those of the step-down procedure itself: walk the sorted
// p-values against alpha / (m - k) and stop at the first that fails.
TEST(HolmCorrection, BelowAlphaExactlyWhenTheStepDownRejects) {
  std::uint64_t state = 42;
  const auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::size_t m = 1 + round % 12;
    std::vector<double> p(m);
    for (auto& v : p) v = next() * next() * 0.2;  // many small values
    const double alpha = 0.05;
    std::vector<std::size_t> order(m);
    for (std::size_t i = 0; i < m; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
    std::vector<bool> rejected(m, false);
    for (std::size_t k = 0; k < m && p[order[k]] < alpha / static_cast<double>(m - k); ++k) rejected[order[k]] = true;
    const auto adjusted = holm_adjusted(p);
    for (std::size_t i = 0; i < m; ++i) EXPECT_EQ(adjusted[i] < alpha, rejected[i]) << round << " " << i;
  }
}

}  // namespace
