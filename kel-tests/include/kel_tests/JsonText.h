// Pieces of JSON text written by hand: quoted strings and numbers. Invariant:
// every result is valid JSON; bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kel_tests {

/// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

/// `value` as a JSON number that reads back as the same double.
std::string json_number(double value);

/// A duration in milliseconds measured by a nanosecond clock, written at that
/// precision: rounded to the nanosecond, at most six decimals, trailing zeros
/// dropped ("44.813967", "12", "0.000001"). Conversions from nanoseconds leave
/// the last bit of a double to chance; this drops it instead of printing it.
/// Not finite: null. Beyond 2^53 nanoseconds, where doubles are no longer
/// whole nanoseconds: as `json_number`.
std::string json_milliseconds(double ms);

}  // namespace kel_tests
