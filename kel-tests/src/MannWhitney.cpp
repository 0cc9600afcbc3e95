// U from mid-ranks; the exact null distribution counts, for each U, the
// orderings of n + m distinct values that give it, built up one sample size
// at a time with only additions (so no cancellation in the large counts).
#include "kel_tests/MannWhitney.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace kel_tests {

namespace {

struct Ranking {
  double rank_sum_a = 0;
  double tie_term = 0;  ///< sum of t^3 - t over groups of t equal values
};

Ranking rank(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = a.size(), total = a.size() + b.size();
  std::vector<std::size_t> order(total);
  std::iota(order.begin(), order.end(), 0);
  const auto value = [&](std::size_t i) { return i < n ? a[i] : b[i - n]; };
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return value(x) != value(y) ? value(x) < value(y) : x < y; });
  Ranking ranking;
  for (std::size_t start = 0; start < total;) {
    std::size_t end = start + 1;
    while (end < total && value(order[end]) == value(order[start])) ++end;
    const double mid_rank = (static_cast<double>(start + 1) + static_cast<double>(end)) / 2.0;
    const double t = static_cast<double>(end - start);
    ranking.tie_term += t * t * t - t;
    for (std::size_t k = start; k < end; ++k)
      if (order[k] < n) ranking.rank_sum_a += mid_rank;
    start = end;
  }
  return ranking;
}

// counts[u] = number of orderings of n + m distinct values whose U is u.
// f(i, j)(u) = f(i - 1, j)(u - j) + f(i, j - 1)(u): the largest value belongs
// to the first sample (beating all j of the second) or to the second.
std::vector<double> exact_counts(std::size_t n, std::size_t m) {
  std::vector<std::vector<double>> f(n + 1, std::vector<double>(n * m + 1, 0.0));
  for (auto& row : f) row[0] = 1.0;  // j = 0: U is 0, one ordering
  for (std::size_t j = 1; j <= m; ++j)
    for (std::size_t i = 1; i <= n; ++i)
      for (std::size_t u = j; u <= i * j; ++u)  // f[i] holds f(i, j - 1); f[i - 1] already holds f(i - 1, j)
        f[i][u] += f[i - 1][u - j];
  return std::move(f[n]);
}

double exact_p_value(double u, std::size_t n, std::size_t m) {
  const std::vector<double> counts = exact_counts(n, m);
  const auto k = static_cast<std::size_t>(std::llround(u));
  double lower = 0, upper = 0, all = 0;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    all += counts[v];
    if (v <= k) lower += counts[v];
    if (v >= k) upper += counts[v];
  }
  return std::min(1.0, 2.0 * std::min(lower, upper) / all);
}

double normal_p_value(double u, std::size_t n, std::size_t m, double tie_term) {
  const double nn = static_cast<double>(n), mm = static_cast<double>(m), total = nn + mm;
  const double variance = nn * mm / 12.0 * ((total + 1.0) - tie_term / (total * (total - 1.0)));
  if (!(variance > 0)) return 1.0;  // every value equal
  const double distance = std::max(0.0, std::fabs(u - nn * mm / 2.0) - 0.5);
  return std::min(1.0, std::erfc(distance / std::sqrt(variance) / std::sqrt(2.0)));
}

}  // namespace

MannWhitneyResult mann_whitney(std::span<const double> a, std::span<const double> b) {
  MannWhitneyResult result;
  if (a.empty() || b.empty()) return result;
  const std::size_t n = a.size(), m = b.size();
  const Ranking ranking = rank(a, b);
  result.u = ranking.rank_sum_a - static_cast<double>(n) * static_cast<double>(n + 1) / 2.0;
  if (ranking.tie_term == 0 && n < kExactLimit && m < kExactLimit) {
    result.method = MannWhitneyMethod::Exact;
    result.p_value = exact_p_value(result.u, n, m);
  } else {
    result.method = MannWhitneyMethod::Normal;
    result.p_value = normal_p_value(result.u, n, m, ranking.tie_term);
  }
  return result;
}

double smallest_exact_p_value(std::size_t n, std::size_t m) {
  // C(n + m, n) grows past any p of interest quickly; stop once 2 / C < 1e-300.
  double combinations = 1;
  const std::size_t k = std::min(n, m), total = n + m;
  for (std::size_t i = 1; i <= k && combinations < 1e300; ++i)
    combinations = combinations * static_cast<double>(total - k + i) / static_cast<double>(i);
  return std::min(1.0, 2.0 / combinations);
}

std::optional<std::size_t> samples_per_side_to_reach(double level) {
  for (std::size_t n = 1; n <= kSamplesPerSideLimit; ++n)
    if (smallest_exact_p_value(n, n) < level) return n;
  return std::nullopt;
}

}  // namespace kel_tests
