// Exact unsigned 32-bit sums of values that must not wrap (cycles, byte
// addresses): absent when the sum does not fit, so that each caller fails
// with its own error.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace kel_runtime {

constexpr bool sum_fits(std::uint32_t a, std::uint32_t b) { return a <= std::numeric_limits<std::uint32_t>::max() - b; }

constexpr std::optional<std::uint32_t> checked_sum(std::uint32_t a, std::uint32_t b) {
  if (!sum_fits(a, b)) return std::nullopt;
  return a + b;
}

}  // namespace kel_runtime
