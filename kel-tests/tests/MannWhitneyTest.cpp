// The U test against textbook and hand-computed p-values, against a brute
// enumeration of every ordering on generated samples, and the smallest p-value
// that decides "too few samples".
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "kel_tests/MannWhitney.h"

namespace {

using kel_tests::mann_whitney;
using kel_tests::MannWhitneyMethod;

TEST(MannWhitney, PValuesOfKnownCases) {
  struct Case {
    std::vector<double> a, b;
    double u, p;
    MannWhitneyMethod method;
  } cases[] = {
      // Every a below every b: p = 2 / C(n + m, n).
      {{1, 2, 3}, {4, 5, 6}, 0, 2.0 / 20, MannWhitneyMethod::Exact},
      {{1, 2, 3, 4}, {5, 6, 7, 8}, 0, 2.0 / 70, MannWhitneyMethod::Exact},
      {{6, 7, 8, 9, 10}, {1, 2, 3, 4, 5}, 25, 2.0 / 252, MannWhitneyMethod::Exact},
      // Alternating: U = 3 of 9; P(U <= 3) = 7/20 (counts 1, 1, 2, 3 of 20).
      {{1, 3, 5}, {2, 4, 6}, 3, 0.7, MannWhitneyMethod::Exact},
      // Hollander & Wolfe's permeability data, the textbook example of the
      // test: W = 35, one-sided p = 0.1272.
      {{0.80, 0.83, 1.89, 1.04, 1.45, 1.38, 1.91, 1.64, 0.73, 1.46},
       {1.15, 0.88, 0.90, 0.74, 1.21},
       35,
       0.2544122544122544,
       MannWhitneyMethod::Exact},
      // Ties: mid-ranks 1, 3, 3, 6 give U = 3; variance 16/12 (9 - 48/56) =
      // 10.857; z = (|3 - 8| - 0.5) / 3.2950 = 1.3657.
      {{1, 2, 2, 3}, {2, 3, 3, 4}, 3, 0.17203370892182296, MannWhitneyMethod::Normal},
      {{1.0, 1.1, 1.2, 1.3, 1.3}, {1.5, 1.6, 1.7, 1.8, 1.9}, 0, 0.011925233593017606, MannWhitneyMethod::Normal},
      // All equal: no evidence either way.
      {{1, 1, 1}, {1, 1, 1}, 4.5, 1.0, MannWhitneyMethod::Normal},
      // No sample on one side.
      {{}, {1, 2}, 0, 1.0, MannWhitneyMethod::Exact},
  };
  for (const auto& c : cases) {
    const auto r = mann_whitney(c.a, c.b);
    EXPECT_DOUBLE_EQ(r.u, c.u) << c.a.size() << " vs " << c.b.size();
    EXPECT_NEAR(r.p_value, c.p, 1e-12) << c.a.size() << " vs " << c.b.size();
    EXPECT_EQ(r.method, c.method) << c.a.size() << " vs " << c.b.size();
  }
}

TEST(MannWhitney, FiftyValuesASideTakeTheNormalApproximation) {
  std::vector<double> a, b;
  for (int i = 0; i < 50; ++i) {
    a.push_back(i);
    b.push_back(i + 25.5);
  }
  const auto r = mann_whitney(a, b);
  EXPECT_EQ(r.method, MannWhitneyMethod::Normal);
  EXPECT_DOUBLE_EQ(r.u, 300);  // a = 26..49 each above a - 25 values of b
  // z = (|300 - 1250| - 0.5) / sqrt(2500 * 101 / 12) = 6.5456.
  EXPECT_NEAR(r.p_value, 5.922449396792085e-11, 1e-20);
  a.pop_back();
  b.pop_back();
  EXPECT_EQ(mann_whitney(a, b).method, MannWhitneyMethod::Exact);
}

// Two-sided p of the exact test by listing every way to choose the ranks of
// the first sample.
double enumerated_p(std::size_t n, std::size_t m, double u) {
  const std::size_t total = n + m;
  double lower = 0, upper = 0, all = 0;
  for (unsigned mask = 0; mask < (1u << total); ++mask) {
    if (static_cast<std::size_t>(__builtin_popcount(mask)) != n) continue;
    double v = 0;
    for (std::size_t i = 0; i < total; ++i)
      if (mask & (1u << i))
        for (std::size_t j = 0; j < i; ++j) v += (mask & (1u << j)) ? 0 : 1;
    all += 1;
    lower += v <= u;
    upper += v >= u;
  }
  return std::min(1.0, 2 * std::min(lower, upper) / all);
}

TEST(MannWhitney, ExactPValuesEqualAnEnumerationOfOrderings) {
  std::mt19937_64 random(19);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = 1 + random() % 7, m = 1 + random() % 7;
    std::vector<double> a(n), b(m);
    std::uniform_real_distribution<double> value(0, 1), shifted(0.3, 1.3);
    for (auto& x : a) x = value(random);
    for (auto& x : b) x = shifted(random);
    const auto r = mann_whitney(a, b);
    ASSERT_EQ(r.method, MannWhitneyMethod::Exact);
    EXPECT_NEAR(r.p_value, enumerated_p(n, m, r.u), 1e-12) << n << " vs " << m << " U " << r.u;
    const auto swapped = mann_whitney(b, a);
    EXPECT_DOUBLE_EQ(r.u + swapped.u, static_cast<double>(n * m));
    EXPECT_NEAR(r.p_value, swapped.p_value, 1e-12);
    EXPECT_GT(r.p_value, 0.0);
    EXPECT_LE(r.p_value, 1.0);
  }
}

TEST(MannWhitney, SmallestExactPValueDecidesWhetherSamplesCanTell) {
  struct Case {
    std::size_t n, m;
    double p;
  } cases[] = {{3, 3, 0.1},     {4, 4, 2.0 / 70}, {3, 4, 2.0 / 35},
               {2, 2, 1.0 / 3}, {1, 39, 0.05},    {1, 40, 2.0 / 41},
               {0, 5, 1.0},     {1, 1, 1.0},      {20, 20, 2.0 / 137846528820.0}};
  for (const auto& c : cases)
    EXPECT_NEAR(kel_tests::smallest_exact_p_value(c.n, c.m), c.p, c.p * 1e-12) << c.n << ", " << c.m;
  // The smallest p is what the test gives for fully separated samples.
  for (std::size_t n = 1; n < 8; ++n)
    for (std::size_t m = 1; m < 8; ++m) {
      std::vector<double> a(n), b(m);
      for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<double>(i);
      for (std::size_t i = 0; i < m; ++i) b[i] = static_cast<double>(100 + i);
      EXPECT_NEAR(mann_whitney(a, b).p_value, kel_tests::smallest_exact_p_value(n, m), 1e-12);
    }
}

// The fewest samples a side that can reach a level: the README's table of
// iterations per number of phases compared at alpha 0.05.
TEST(MannWhitney, SamplesPerSideToReachALevel) {
  const struct {
    double level;
    std::optional<std::size_t> n;
  } cases[] = {
      {0.11, 3},         {0.05, 4},        {0.05 / 2, 5},     {0.05 / 6, 5},      {0.05 / 7, 6},
      {0.05 / 23, 6},    {0.05 / 24, 7},   {0.05 / 39, 7},    {0.05 / 85, 7},     {0.05 / 86, 8},
      {0.05 / 321, 8},   {0.05 / 322, 9},  {0.05 / 1215, 9},  {0.05 / 1216, 10},  {1.0, 2},
      {1e-301, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kel_tests::samples_per_side_to_reach(c.level), c.n) << c.level;
    if (c.n && *c.n > 1) {
      EXPECT_LT(kel_tests::smallest_exact_p_value(*c.n, *c.n), c.level);
      EXPECT_GE(kel_tests::smallest_exact_p_value(*c.n - 1, *c.n - 1), c.level);
    }
  }
}

}  // namespace
