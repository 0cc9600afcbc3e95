// Why it holds: in a materialised order, a link between transfers X and Y
// points from the one with the smaller offset (either, on a tie) to the
// other, and then the later offset is at least the earlier plus the step
// (steps_between). Along a run of links pointing one way the steps add up,
// so the horizon is at least any run's value, hence at least the least,
// over every orientation, of the largest run value. A path's links are a
// subset of the conflicts, so the least over their orientations is no more
// than over all of them.
//
// The least is found by bisection on a limit T: walking the path, a
// dynamic programme keeps, for each direction of the last link, the least
// that the run through it carries (forward: the largest head plus steps to
// here; backward: the largest steps plus tail from here), and drops a
// direction once some run would exceed T.
#include "exchange/ConflictPathBound.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <vector>

#include "kel_runtime/Saturating.h"

namespace kel_codegen::exchange {

namespace {

using kel_runtime::saturating_add;

// One path: its transfers in order, and the steps of each link from the
// transfer before to the one after (forward) and back.
struct Path {
  std::vector<std::uint32_t> transfers;
  std::vector<Steps> links;
};

class DisjointSets {
 public:
  explicit DisjointSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::uint32_t{0}); }
  std::uint32_t find(std::uint32_t x) {
    while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
    return x;
  }
  void join(std::uint32_t a, std::uint32_t b) { parent_[find(a)] = find(b); }

 private:
  std::vector<std::uint32_t> parent_;
};

// Links picked greedily, those whose two directions both step furthest
// first, keeping every transfer on at most two and closing no cycle; then
// walked into paths of two transfers or more.
std::vector<Path> disjoint_paths(std::size_t n, std::span<const SharingPair> sharing) {
  std::vector<SharingPair> pairs(sharing.begin(), sharing.end());
  std::ranges::sort(pairs, [](const SharingPair& a, const SharingPair& b) {
    const std::uint64_t fa = std::min(a.steps.forward, a.steps.backward);
    const std::uint64_t fb = std::min(b.steps.forward, b.steps.backward);
    return fa != fb ? fa > fb : std::pair(a.first, a.second) < std::pair(b.first, b.second);
  });
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::array<std::uint32_t, 2>> next(n, {kNone, kNone});  // indices into `pairs`
  DisjointSets sets(n);
  const auto add = [&](std::uint32_t x, std::uint32_t link) { next[x][next[x][0] == kNone ? 0 : 1] = link; };
  for (std::uint32_t p = 0; p < pairs.size(); ++p) {
    const SharingPair& pair = pairs[p];
    if (next[pair.first][1] != kNone || next[pair.second][1] != kNone) continue;
    if (sets.find(pair.first) == sets.find(pair.second)) continue;
    sets.join(pair.first, pair.second);
    add(pair.first, p);
    add(pair.second, p);
  }
  std::vector<Path> paths;
  std::vector<bool> walked(n, false);
  for (std::uint32_t start = 0; start < n; ++start) {
    // Each path is walked from its end of lower index.
    if (walked[start] || next[start][0] == kNone || next[start][1] != kNone) continue;
    Path& path = paths.emplace_back();
    std::uint32_t x = start, via = kNone;
    for (;;) {
      walked[x] = true;
      path.transfers.push_back(x);
      const std::uint32_t link = next[x][0] != via ? next[x][0] : next[x][1];
      if (link == kNone) break;
      const SharingPair& pair = pairs[link];
      const bool ahead = pair.first == x;
      path.links.push_back(ahead ? pair.steps : Steps{pair.steps.backward, pair.steps.forward});
      x = ahead ? pair.second : pair.first;
      via = link;
    }
  }
  return paths;
}

class PathRuns {
 public:
  PathRuns(const Path& path, std::span<const std::uint64_t> heads, std::span<const std::uint64_t> tails)
      : path_(path), heads_(heads), tails_(tails) {}

  // The least limit that some orientation keeps every run within.
  std::uint64_t least_limit() const {
    std::uint64_t low = 0, high = UINT64_MAX;  // low fails (or is 0), high holds
    if (!within(high)) return 0;               // saturated values: nothing to learn
    while (high - low > 1) {
      const std::uint64_t middle = low + (high - low) / 2;
      if (within(middle))
        high = middle;
      else
        low = middle;
    }
    return within(low) ? low : high;
  }

 private:
  std::uint64_t head(std::size_t i) const { return heads_[path_.transfers[i]]; }
  std::uint64_t tail(std::size_t i) const { return tails_[path_.transfers[i]]; }

  // Whether some orientation keeps every run at most `limit`.
  bool within(std::uint64_t limit) const {
    // Forward: the largest head plus steps of a run ending here; backward:
    // the largest steps plus tail of a run starting here.
    std::optional<std::uint64_t> forward, backward;
    if (saturating_add(head(0), tail(0)) > limit) return false;
    for (std::size_t i = 0; i + 1 < path_.transfers.size(); ++i) {
      const Steps& link = path_.links[i];
      // A run continues through x_i only when turning there is impossible:
      // a run starting afresh at x_i carries the least.
      const std::uint64_t run_in = forward && !backward ? *forward : head(i);
      const std::uint64_t run_out = backward && !forward ? *backward : tail(i);
      std::optional<std::uint64_t> next_forward, next_backward;
      if (const std::uint64_t f = std::max(saturating_add(run_in, link.forward), head(i + 1));
          saturating_add(f, tail(i + 1)) <= limit)
        next_forward = f;
      if (const std::uint64_t b = std::max(saturating_add(run_out, link.backward), tail(i + 1));
          saturating_add(head(i + 1), b) <= limit)
        next_backward = b;
      if (!next_forward && !next_backward) return false;
      forward = next_forward;
      backward = next_backward;
    }
    return true;
  }

  const Path& path_;
  std::span<const std::uint64_t> heads_;
  std::span<const std::uint64_t> tails_;
};

}  // namespace

std::uint64_t conflict_path_bound(std::size_t transfers, std::span<const SharingPair> pairs,
                                  std::span<const std::uint64_t> heads, std::span<const std::uint64_t> tails) {
  std::uint64_t best = 0;
  for (const Path& path : disjoint_paths(transfers, pairs))
    best = std::max(best, PathRuns(path, heads, tails).least_limit());
  return best;
}

}  // namespace kel_codegen::exchange
