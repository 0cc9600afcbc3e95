// Milliseconds at the nanosecond; strings and other numbers are the JSON
// writer's (kel-runtime's JsonWriterTest).
#include "kel_tests/JsonText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "kel_tests/PhaseReport.h"

namespace {

using kel_tests::json_milliseconds;

TEST(JsonText, MillisecondsAreWrittenAtTheNanosecond) {
  const struct {
    double ms;
    std::string json;
  } cases[] = {
      {44.813967000000005, "44.813967"},  // a nanosecond count through (s + n / 1e9) * 1000
      {44.813967, "44.813967"},
      {0.0, "0"},
      {-0.0, "0"},
      {12.0, "12"},
      {10.5, "10.5"},
      {0.000001, "0.000001"},
      {0.0000004, "0"},  // below half a nanosecond
      {1.23456789, "1.234568"},
      {86400000.000001, "86400000.000001"},  // a day, still to the nanosecond
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {1e300, "1e+300"},  // beyond whole nanoseconds in a double: shortest round trip
  };
  for (const auto& c : cases) EXPECT_EQ(json_milliseconds(c.ms), c.json) << c.ms;
}

// Whatever the benchmark's conversion does to the last bit, the written value
// is the measured nanosecond count exactly.
TEST(JsonText, EveryNanosecondCountIsWrittenExactly) {
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 100000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const std::int64_t ns = static_cast<std::int64_t>(state >> (i % 2 == 0 ? 20 : 40));  // up to 4.9 hours
    std::string expected = fmt::format("{}.{:06}", ns / 1'000'000, ns % 1'000'000);
    expected.erase(expected.find_last_not_of('0') + 1);
    if (expected.back() == '.') expected.pop_back();
    ASSERT_EQ(json_milliseconds(kel_tests::milliseconds(std::chrono::nanoseconds(ns))), expected) << ns;
    ASSERT_EQ(json_milliseconds(std::chrono::duration<double, std::milli>(std::chrono::nanoseconds(ns)).count()),
              expected)
        << ns;
  }
}

}  // namespace
