// Why a serial set bounds the horizon. In a set whose members pairwise
// share some resource, the members in offset order each step to the next
// (steps_between), so the last offset is at least the first plus the least
// step out of every member but one; the first offset is at least the least
// head, and the horizon at least the last offset plus the least tail.
#include "exchange/SerialSetBound.h"

#include <algorithm>
#include <optional>

#include "kel_runtime/Saturating.h"

namespace kel_codegen::exchange {

namespace {

using kel_runtime::saturating_add;

// Merge steps spent comparing occupations, over all sets; past it no set
// grows further, which leaves every set valid.
constexpr std::uint64_t kWork = std::uint64_t{1} << 27;

// A growing set: each member's least step out to another member, and the
// least head and tail.
class SerialSet {
 public:
  SerialSet(std::size_t seed, std::span<const std::uint64_t> heads, std::span<const std::uint64_t> tails)
      : heads_(heads), tails_(tails), members_{seed}, least_out_{UINT64_MAX} {}

  std::span<const std::size_t> members() const { return members_; }

  /// Adds `x`, given its steps with each member in member order.
  void add(std::size_t x, std::span<const Steps> steps) {
    std::uint64_t out = UINT64_MAX;
    for (std::size_t m = 0; m < members_.size(); ++m) {
      least_out_[m] = std::min(least_out_[m], steps[m].backward);
      out = std::min(out, steps[m].forward);
    }
    members_.push_back(x);
    least_out_.push_back(out);
  }

  std::uint64_t bound() const {
    std::uint64_t head = UINT64_MAX, tail = UINT64_MAX, sum = 0, largest = 0;
    for (std::size_t m = 0; m < members_.size(); ++m) {
      head = std::min(head, heads_[members_[m]]);
      tail = std::min(tail, tails_[members_[m]]);
      sum = saturating_add(sum, least_out_[m]);
      largest = std::max(largest, least_out_[m]);
    }
    return saturating_add(saturating_add(head, sum - largest), tail);
  }

 private:
  std::span<const std::uint64_t> heads_;
  std::span<const std::uint64_t> tails_;
  std::vector<std::size_t> members_;
  std::vector<std::uint64_t> least_out_;
};

class SetGrowth {
 public:
  SetGrowth(const TransferOccupations& occupations, const ResourceUsers& users, std::span<const std::uint64_t> heads,
            std::span<const std::uint64_t> tails)
      : occupations_(occupations), users_(users), heads_(heads), tails_(tails), weight_(occupations.transfers(), 0) {
    for (std::size_t x = 0; x < occupations.transfers(); ++x)
      for (const Occupation& o : occupations.of(x)) weight_[x] = std::max(weight_[x], o.end - o.start);
  }

  std::uint64_t best() {
    std::vector<std::size_t> seeds;
    for (std::size_t x = 0; x < weight_.size(); ++x)
      if (weight_[x] > 0) seeds.push_back(x);
    by_weight(seeds);
    std::uint64_t best = 0;
    for (const std::size_t seed : seeds) {
      if (work_ > kWork) break;
      best = std::max(best, grow(seed));
    }
    return best;
  }

 private:
  // Heaviest first, ties on the index.
  void by_weight(std::vector<std::size_t>& transfers) const {
    std::ranges::sort(transfers, [&](std::size_t a, std::size_t b) {
      return weight_[a] != weight_[b] ? weight_[a] > weight_[b] : a < b;
    });
  }

  // The transfers other than `x` that share a resource with it.
  std::vector<std::size_t> neighbours(std::size_t x) {
    std::vector<std::size_t> found;
    for (const Occupation& o : occupations_.of(x)) {
      if (o.end == o.start) continue;
      const auto [first, last] = std::ranges::equal_range(
          users_, o.resource, {}, [](const std::pair<std::uint64_t, std::uint32_t>& u) { return u.first; });
      work_ += static_cast<std::uint64_t>(last - first);
      for (auto u = first; u != last; ++u)
        if (u->second != x) found.push_back(u->second);
    }
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  }

  // The best bound of the sets grown from `seed`, one member at a time.
  std::uint64_t grow(std::size_t seed) {
    SerialSet set(seed, heads_, tails_);
    std::vector<std::size_t> candidates = neighbours(seed);
    by_weight(candidates);
    std::uint64_t best = 0;
    for (const std::size_t c : candidates) {
      if (work_ > kWork) break;
      if (!steps_with_members(c, set.members())) continue;
      set.add(c, steps_);
      best = std::max(best, set.bound());
    }
    return best;
  }

  // Fills `steps_` with `x`'s steps to each member; false when some member
  // shares no resource with it.
  bool steps_with_members(std::size_t x, std::span<const std::size_t> members) {
    steps_.clear();
    for (const std::size_t m : members) {
      const std::optional<Steps> s = steps_between(occupations_.of(x), occupations_.of(m), work_);
      if (!s) return false;
      steps_.push_back(*s);
    }
    return true;
  }

  const TransferOccupations& occupations_;
  const ResourceUsers& users_;
  std::span<const std::uint64_t> heads_;
  std::span<const std::uint64_t> tails_;
  std::vector<std::uint64_t> weight_;  ///< each transfer's longest occupation
  std::vector<Steps> steps_;
  std::uint64_t work_ = 0;
};

}  // namespace

std::uint64_t serial_set_bound(const TransferOccupations& occupations, const ResourceUsers& users,
                               std::span<const std::uint64_t> heads, std::span<const std::uint64_t> tails) {
  return SetGrowth(occupations, users, heads, tails).best();
}

}  // namespace kel_codegen::exchange
