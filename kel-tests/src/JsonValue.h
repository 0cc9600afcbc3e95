// A small JSON document tree for reading files of a few megabytes at most:
// numbers keep their raw text (so each field converts it at its own width),
// object members keep document order, and no object holds a key twice.
// RapidJSON's own Document gives none of the three things this tree exists
// for: it keeps both members of a duplicate key (lookups find the first), it
// has no nesting limit (the iterative parse only moves the depth from the
// stack to the heap), and it keeps raw numbers only as string values
// (kParseNumbersAsStringsFlag), so that 5 and "5" could no longer be told
// apart. Hence a tree of its own over the SAX reader.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel_tests {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  ///< a number's raw text, or a string's value
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // Defined out of line: a member pair holding this type is complete only
  // after the class, and some compilers need it complete for the implicit ones.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  /// The member called `key`, or nullptr (also when this is not an object).
  const JsonValue* find(std::string_view key) const;
};

/// Deepest nesting accepted; result documents need four levels.
inline constexpr std::size_t kJsonMaxDepth = 64;

/// Parses one JSON document (strict UTF-8, nothing after it). The error is a
/// message with the byte offset where reading stopped.
[[nodiscard]] std::expected<JsonValue, std::string> parse_json(std::string_view text);

}  // namespace kel_tests
