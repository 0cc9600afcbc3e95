// Resources become dense ids once; colouring then costs, per transfer, the
// colours already held on its resources.
#include "exchange/order/ConflictColours.h"

#include <algorithm>
#include <queue>
#include <tuple>

#include "exchange/SerialResource.h"

namespace kel_codegen::exchange::order {

// Builds two compressed lists: each transfer's resources as dense ids (first_, resources_) and
// each resource's transfers (user_first_, users_), from which load_ follows.
ConflictColouring::ConflictColouring(std::span<const PendingTransfer> pending) {
  std::vector<std::uint64_t> keys;
  first_.reserve(pending.size() + 1);
  for (const PendingTransfer& t : pending) {
    first_.push_back(keys.size());
    const std::size_t begin = keys.size();
    for_each_serial_resource(t, [&](std::uint64_t key, std::optional<std::size_t>) { keys.push_back(key); });
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.end());
    // A resource listed twice for one transfer counts once, so users_ holds each transfer once per
    // resource.
    keys.erase(std::unique(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.end()), keys.end());
  }
  first_.push_back(keys.size());
  std::vector<std::uint64_t> distinct = keys;
  std::ranges::sort(distinct);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  resources_.reserve(keys.size());
  for (const std::uint64_t key : keys)
    resources_.push_back(static_cast<std::uint32_t>(std::ranges::lower_bound(distinct, key) - distinct.begin()));
  held_.resize(distinct.size());
  user_first_.assign(distinct.size() + 1, 0);
  for (const std::uint32_t r : resources_) ++user_first_[r + 1];
  // Counts, then prefix sums: resources with 2 and 1 users give user_first_ 0, 2, 3.
  for (std::size_t r = 0; r < distinct.size(); ++r) user_first_[r + 1] += user_first_[r];
  users_.resize(resources_.size());
  std::vector<std::size_t> fill(user_first_.begin(), user_first_.end() - 1);
  load_.assign(first_.size() - 1, 0);
  for (std::size_t x = 0; x + 1 < first_.size(); ++x)
    for (const std::uint32_t r : resources_of(x)) {
      users_[fill[r]++] = static_cast<std::uint32_t>(x);
      // Adds the other users of each resource: resources with 3 and 2 users give load 2 + 1 = 3.
      load_[x] += user_first_[r + 1] - user_first_[r] - 1;
    }
}

std::span<const std::uint32_t> ConflictColouring::resources_of(std::size_t x) const {
  return std::span<const std::uint32_t>(resources_.data() + first_[x], first_[x + 1] - first_[x]);
}

// held_ is cleared on each call, so only this order's colours count; free may equal taken_.size(),
// which is a colour not yet used.
std::vector<std::uint32_t> ConflictColouring::colour(std::span<const std::size_t> order) {
  for (std::vector<std::uint32_t>& colours : held_) colours.clear();
  std::vector<std::uint32_t> colours(first_.size() - 1, 0);
  for (const std::size_t x : order) {
    const std::span<const std::uint32_t> own = resources_of(x);
    for (const std::uint32_t r : own)
      for (const std::uint32_t c : held_[r]) {
        if (c >= taken_.size()) taken_.resize(c + 1, 0);
        taken_[c] = 1;
      }
    std::uint32_t free = 0;
    while (free < taken_.size() && taken_[free] != 0) ++free;
    for (const std::uint32_t r : own) {
      // Unmarking exactly what was marked leaves taken_ all zero for the next transfer, without a
      // full clear.
      for (const std::uint32_t c : held_[r]) taken_[c] = 0;
      held_[r].push_back(free);
    }
    colours[x] = free;
  }
  return colours;
}

std::optional<std::vector<std::uint32_t>> ConflictColouring::colour_by_saturation(
    std::span<const std::uint64_t> weight) {
  // Colouring one transfer walks every user of its resources.
  constexpr std::uint64_t kWork = std::uint64_t{1} << 26;
  std::uint64_t work = 0;
  for (std::size_t r = 0; r + 1 < user_first_.size(); ++r) {
    const std::uint64_t users = user_first_[r + 1] - user_first_[r];
    // The sum of users squared bounds the walk: one resource with 8192 users reaches 2^26 exactly,
    // which still passes.
    work += users * users;
    if (work > kWork) return std::nullopt;
  }
  const std::size_t n = first_.size() - 1;
  constexpr std::uint32_t kUncoloured = UINT32_MAX;
  std::vector<std::uint32_t> colours(n, kUncoloured);
  // Each transfer's neighbours' colours, sorted.
  std::vector<std::vector<std::uint32_t>> seen(n);
  using Priority = std::tuple<std::size_t, std::uint64_t, std::uint64_t, std::size_t>;
  // The queue pops the largest tuple: most seen colours, then weight, then load; n - x makes the
  // lower index win ties.
  const auto priority = [&](std::size_t x) { return Priority{seen[x].size(), weight[x], load(x), n - x}; };
  std::priority_queue<Priority> next;
  for (std::size_t x = 0; x < n; ++x) next.push(priority(x));
  while (!next.empty()) {
    const auto [saturation, w, l, reversed] = next.top();
    next.pop();
    const std::size_t x = n - reversed;
    // A transfer is pushed again each time its saturation grows, and only the entry matching the
    // current count is acted on.
    if (colours[x] != kUncoloured || saturation != seen[x].size()) continue;  // stale
    std::uint32_t c = 0;
    // seen[x] is sorted without duplicates, so the first gap is the least free colour: {0,1,3}
    // gives 2.
    for (const std::uint32_t held : seen[x]) {
      if (held != c) break;
      ++c;
    }
    colours[x] = c;
    for (const std::uint32_t r : resources_of(x))
      for (std::size_t u = user_first_[r]; u < user_first_[r + 1]; ++u) {
        const std::uint32_t y = users_[u];
        // Coloured neighbours, x included, are skipped, and a colour reached through several
        // shared resources is added once.
        if (colours[y] != kUncoloured) continue;
        const auto at = std::ranges::lower_bound(seen[y], c);
        if (at != seen[y].end() && *at == c) continue;
        seen[y].insert(at, c);
        next.push(priority(y));
      }
  }
  return colours;
}

}  // namespace kel_codegen::exchange::order
