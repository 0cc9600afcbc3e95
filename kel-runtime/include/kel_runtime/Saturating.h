// Saturating unsigned 64-bit arithmetic for sums that are only estimates
// (work, element walks, budgets): a result that would overflow is the largest
// value instead, one that would go below zero is zero, so the order of the
// terms of a sum never matters.
#pragma once

#include <cstdint>
#include <limits>

namespace kel_runtime {

inline constexpr std::uint64_t kSaturatedU64 = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kSaturatedU64 - b ? kSaturatedU64 : a + b;
}

constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kSaturatedU64 / a ? kSaturatedU64 : a * b;
}

/// `v`, or the largest u32 when it does not fit: an estimate reported in 32 bits.
constexpr std::uint32_t saturated_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(v);
}

}  // namespace kel_runtime
