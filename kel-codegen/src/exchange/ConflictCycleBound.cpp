// Why it holds: were every transfer of the cycle placed strictly after the
// next one, the offsets would fall all the way round to the first, a
// contradiction. So some Xi has o(Xi) <= o(Xi+1), and then o(Xi+1) is at
// least o(Xi) plus the forward step (steps_between), the horizon at least
// that plus tail(Xi+1), and o(Xi) at least head(Xi). A pair whose two
// directions both reach v is a cycle of two.
//
// The search: the directed edges Xi -> Xi+1 sorted by value, largest first;
// the graph of the first k of them has a cycle for every k past some least
// one, found by bisection with a topological sort, and the bound is the
// value of that edge.
#include "exchange/ConflictCycleBound.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "kel_runtime/Saturating.h"

namespace kel_codegen::exchange {

namespace {

using kel_runtime::saturating_add;

struct Edge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::uint64_t value = 0;
};

// Whether the edges of rank below `k` (ranks count from the largest value)
// hold a cycle; `out` lists each transfer's edges with their ranks.
bool has_cycle(std::size_t n, std::span<const std::size_t> first,
               std::span<const std::pair<std::uint32_t, std::size_t>> out, std::size_t k,
               std::vector<std::uint32_t>& indegree, std::vector<std::uint32_t>& ready) {
  indegree.assign(n, 0);
  for (const auto& [to, rank] : out)
    if (rank < k) ++indegree[to];
  ready.clear();
  for (std::uint32_t x = 0; x < n; ++x)
    if (indegree[x] == 0) ready.push_back(x);
  std::size_t removed = 0;
  while (!ready.empty()) {
    const std::uint32_t x = ready.back();
    ready.pop_back();
    ++removed;
    for (std::size_t e = first[x]; e < first[x + 1]; ++e)
      if (out[e].second < k && --indegree[out[e].first] == 0) ready.push_back(out[e].first);
  }
  return removed < n;
}

}  // namespace

std::uint64_t conflict_cycle_bound(std::size_t transfers, std::span<const SharingPair> pairs,
                                   std::span<const std::uint64_t> heads, std::span<const std::uint64_t> tails) {
  const std::size_t n = transfers;
  std::vector<Edge> edges;
  for (const auto& [a, b, steps] : pairs) {
    edges.push_back({a, b, saturating_add(saturating_add(heads[a], steps.forward), tails[b])});
    edges.push_back({b, a, saturating_add(saturating_add(heads[b], steps.backward), tails[a])});
  }
  if (edges.empty()) return 0;
  std::ranges::sort(edges, [](const Edge& l, const Edge& r) {
    return l.value != r.value ? l.value > r.value : std::pair(l.from, l.to) < std::pair(r.from, r.to);
  });
  // Each transfer's outgoing edges, with their ranks.
  std::vector<std::size_t> first(n + 1, 0);
  for (const Edge& e : edges) ++first[e.from + 1];
  for (std::size_t x = 0; x < n; ++x) first[x + 1] += first[x];
  std::vector<std::pair<std::uint32_t, std::size_t>> out(edges.size());
  std::vector<std::size_t> fill(first.begin(), first.end() - 1);
  for (std::size_t rank = 0; rank < edges.size(); ++rank) out[fill[edges[rank].from]++] = {edges[rank].to, rank};

  std::vector<std::uint32_t> indegree, ready;
  if (!has_cycle(n, first, out, edges.size(), indegree, ready)) return 0;
  // The least k whose first k edges hold a cycle.
  std::size_t low = 0, high = edges.size();
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (has_cycle(n, first, out, middle, indegree, ready))
      high = middle;
    else
      low = middle;
  }
  return edges[high - 1].value;
}

}  // namespace kel_codegen::exchange
