// Why a step holds. Take two transfers X and Y that both occupy a resource,
// at [o + a, o + b) each, with o_X <= o_Y. The two occupations do not
// overlap, so either X's ends first (o_Y - o_X >= b_X - a_Y), or Y's ends
// before X's starts, which needs a_X >= b_Y as o_Y - o_X >= 0. So when
// a_X < b_Y, o_Y - o_X >= b_X - a_Y; every shared resource gives such a
// step, and the largest holds. An empty occupation keeps nothing out.
#include "exchange/TransferOccupations.h"

#include <algorithm>
#include <utility>

namespace kel_codegen::exchange {

namespace {

std::uint64_t step(const Occupation& from, const Occupation& to) {
  return from.start < to.end && from.end > to.start ? from.end - to.start : 0;
}

}  // namespace

void TransferOccupations::end_transfer() {
  std::sort(all_.begin() + static_cast<std::ptrdiff_t>(first_.back()), all_.end(),
            [](const Occupation& a, const Occupation& b) { return a.resource < b.resource; });
}

std::optional<Steps> steps_between(std::span<const Occupation> x, std::span<const Occupation> y, std::uint64_t& work) {
  std::optional<Steps> steps;
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    ++work;
    if (x[i].resource < y[j].resource) {
      ++i;
    } else if (y[j].resource < x[i].resource) {
      ++j;
    } else {
      if (x[i].end > x[i].start && y[j].end > y[j].start) {
        if (!steps) steps.emplace();
        steps->forward = std::max(steps->forward, step(x[i], y[j]));
        steps->backward = std::max(steps->backward, step(y[j], x[i]));
      }
      ++i;
      ++j;
    }
  }
  return steps;
}

ResourceUsers resource_users(const TransferOccupations& occupations) {
  ResourceUsers users;
  if (occupations.transfers() > UINT32_MAX) return users;
  for (std::size_t x = 0; x < occupations.transfers(); ++x)
    for (const Occupation& o : occupations.of(x))
      if (o.end > o.start) users.emplace_back(o.resource, static_cast<std::uint32_t>(x));
  std::ranges::sort(users);
  return users;
}

std::vector<SharingPair> sharing_pairs(const TransferOccupations& occupations, const ResourceUsers& users) {
  constexpr std::size_t kMaxUsers = 64;
  constexpr std::size_t kMaxPairs = std::size_t{1} << 22;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::size_t begin = 0; begin < users.size();) {
    std::size_t end = begin;
    while (end < users.size() && users[end].first == users[begin].first) ++end;
    if (end - begin <= kMaxUsers)
      for (std::size_t a = begin; a < end && pairs.size() < kMaxPairs; ++a)
        for (std::size_t b = a + 1; b < end && pairs.size() < kMaxPairs; ++b)
          if (users[a].second != users[b].second) pairs.emplace_back(users[a].second, users[b].second);
    begin = end;
  }
  std::ranges::sort(pairs);
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<SharingPair> sharing;
  sharing.reserve(pairs.size());
  std::uint64_t work = 0;
  for (const auto& [a, b] : pairs)
    if (const auto steps = steps_between(occupations.of(a), occupations.of(b), work)) sharing.push_back({a, b, *steps});
  return sharing;
}

}  // namespace kel_codegen::exchange
