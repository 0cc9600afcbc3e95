// Saturating unsigned 64-bit arithmetic for sums that are only estimates
// (work, element walks, budgets): a result that would overflow is the largest
// value instead, so the order of the terms of a sum never matters.
#pragma once

#include <cstdint>
#include <limits>

namespace kel_runtime {

inline constexpr std::uint64_t kSaturatedU64 = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kSaturatedU64 - b ? kSaturatedU64 : a + b;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kSaturatedU64 / a ? kSaturatedU64 : a * b;
}

}  // namespace kel_runtime
