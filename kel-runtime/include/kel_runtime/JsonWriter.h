// The one writer of every JSON text the programs produce (log lines, results
// documents, traces, comparisons): values appended to a string, with commas,
// separators and escaping done here and nowhere else. Invariant: what has been
// written is a prefix of valid JSON whatever the strings and numbers held
// (bytes that are not UTF-8, control characters, NaN), and a complete value
// once every container is closed.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel_runtime {

class JsonWriter {
 public:
  /// Compact writes "," and ":" between items; Spaced writes ", " and ": ".
  enum class Spacing : std::uint8_t { Compact, Spaced };

  /// Appends to `out`, which must outlive the writer; the owner may take or
  /// clear what was written between values (streaming) without disturbing it.
  explicit JsonWriter(std::string& out, Spacing spacing = Spacing::Compact) : out_(&out), spacing_(spacing) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  /// The name of the next member of the innermost object.
  void key(std::string_view name);

  void string(std::string_view text);
  void null();
  void boolean(bool value);
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  void number(T value) {
    if constexpr (std::signed_integral<T>)
      signed_number(value);
    else
      unsigned_number(value);
  }
  /// Shortest text that reads back as the same double; NaN and the
  /// infinities as null.
  void number(double value);
  /// A number its caller formatted (to a rule of its own, e.g. a fixed
  /// precision), written as is; it must be a JSON number or null.
  void number_text(std::string_view text);

  /// The next member, item or closing bracket starts a new line indented by
  /// `indent` spaces (the comma before it stays on the line before).
  void line_break(std::size_t indent) { line_break_ = indent; }

 private:
  /// `text` as a JSON string literal, quotes included, under the one
  /// escaping rule (see the definition).
  static void append_string(std::string& out, std::string_view text);
  void signed_number(std::int64_t value);
  void unsigned_number(std::uint64_t value);
  /// Whatever must come before a new value or key: comma, line break, and
  /// nothing after a key.
  void before_item();
  void open(char bracket);
  void close(char bracket);

  std::string* out_;
  Spacing spacing_;
  std::vector<bool> has_items_;  ///< per open container, innermost last
  bool after_key_ = false;
  std::optional<std::size_t> line_break_;
};

}  // namespace kel_runtime
