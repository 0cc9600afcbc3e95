// The two-sided Mann-Whitney U test of whether two samples come from the same
// distribution. Without ties and with both samples below kExactLimit values,
// the p-value comes from the exact distribution of U; otherwise from the
// normal approximation with the tie correction of the variance and a
// continuity correction of 0.5. The p-value lies in (0, 1].
#pragma once

#include <cstddef>
#include <span>

namespace kel_tests {

/// Samples of this many values or more take the normal approximation.
inline constexpr std::size_t kExactLimit = 50;

enum class MannWhitneyMethod { Exact, Normal };

struct MannWhitneyResult {
  double u = 0;        ///< U of the first sample: pairs (a, b) with a > b, ties counting one half
  double p_value = 1;  ///< two-sided
  MannWhitneyMethod method = MannWhitneyMethod::Exact;
};

/// The test of `a` against `b`. With an empty sample nothing can be told
/// apart: U = 0 and p = 1.
MannWhitneyResult mann_whitney(std::span<const double> a, std::span<const double> b);

/// The smallest two-sided p-value the exact test reaches with samples of `n`
/// and `m` values (all of one sample below all of the other): 2 / C(n+m, n),
/// at most 1. When it is not below the significance level, no outcome of
/// samples this small can be significant.
double smallest_exact_p_value(std::size_t n, std::size_t m);

}  // namespace kel_tests
