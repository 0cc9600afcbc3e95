// Cycle arithmetic of transfer placement: absolute cycles are 32-bit, and a
// sum or step past the last cycle fails with the reason the caller names
// rather than wrapping.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>

#include "kel_exchange/ExchangeError.h"
#include "kel_runtime/CheckedSum.h"

namespace kel_exchange {
// Internal linkage: each source file inlines its own copies as its own use
// warrants, as it would functions of its own.
namespace {

inline constexpr std::uint32_t kMaxCycle = std::numeric_limits<std::uint32_t>::max();

inline std::uint32_t floored_difference(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

inline std::expected<std::uint32_t, ExchangeError> checked_add(std::uint32_t a, std::uint32_t b,
                                                               ScheduleReason reason) {
  // Tested before adding, not through an optional: this runs in the
  // placement's innermost loops.
  if (!kel_runtime::sum_fits(a, b)) return std::unexpected(ExchangeError::schedule(reason));
  return a + b;
}

inline std::expected<std::uint32_t, ExchangeError> next_offset(std::uint32_t f, ScheduleReason reason) {
  if (f == kMaxCycle) return std::unexpected(ExchangeError::schedule(reason));
  return f + 1;
}

}  // namespace
}  // namespace kel_exchange
