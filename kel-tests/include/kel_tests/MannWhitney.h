// The two-sided Mann-Whitney U test of whether two samples come from the same
// distribution. Without ties and with both samples below kExactLimit values,
// the p-value comes from the exact distribution of U; otherwise from the
// normal approximation with the tie correction of the variance and a
// continuity correction of 0.5. The p-value lies in (0, 1].
#pragma once

#include <cstddef>
#include <optional>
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

/// The fewest samples a side (equal sizes) whose smallest exact p-value is
/// below `level`: 4 at 0.05, 7 at 0.05 / 39. None when more than
/// kSamplesPerSideLimit would be needed (a level below about 1e-300).
std::optional<std::size_t> samples_per_side_to_reach(double level);

inline constexpr std::size_t kSamplesPerSideLimit = 1000;

}  // namespace kel_tests
