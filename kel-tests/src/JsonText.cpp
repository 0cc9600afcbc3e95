// Milliseconds at the nanosecond.
#include "kel_tests/JsonText.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace kel_tests {

// Rounds to whole nanoseconds and prints up to six decimals, then trims trailing zeros and a bare
// point: 1.5 gives "1.5", and 2.0000004 gives "2". Non-finite values become JSON null.
std::string json_milliseconds(double ms) {
  if (!std::isfinite(ms)) return "null";
  const double nanoseconds = std::round(std::fabs(ms) * 1e6);
  // From 2^53 nanoseconds on, a double no longer holds every integer, so fmt's shortest form is
  // used instead.
  if (nanoseconds >= 0x1p53) return fmt::format("{}", ms);
  const auto whole = static_cast<std::uint64_t>(nanoseconds);
  // The sign is omitted when the value rounds to zero, so -0.0000001 prints "0", not "-0".
  std::string out = fmt::format("{}{}.{:06}", ms < 0 && whole != 0 ? "-" : "", whole / 1'000'000, whole % 1'000'000);
  out.erase(out.find_last_not_of('0') + 1);
  if (out.back() == '.') out.pop_back();
  return out;
}

}  // namespace kel_tests
