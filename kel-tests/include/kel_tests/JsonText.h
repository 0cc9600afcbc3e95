// Milliseconds as results documents write them: at the nanosecond they were
// measured with. Invariant: every result is a JSON number or null.
#pragma once

#include <string>

namespace kel_tests {

/// A duration in milliseconds measured by a nanosecond clock, written at that
/// precision: rounded to the nanosecond, at most six decimals, trailing zeros
/// dropped ("44.813967", "12", "0.000001"). Conversions from nanoseconds leave
/// the last bit of a double to chance; this drops it instead of printing it.
/// Not finite: null. Beyond 2^53 nanoseconds, where doubles are no longer
/// whole nanoseconds: the shortest text that reads back as the same double.
std::string json_milliseconds(double ms);

}  // namespace kel_tests
