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

}  // namespace kel_tests
