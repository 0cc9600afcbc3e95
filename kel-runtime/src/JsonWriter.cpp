// Separators, the escaping rule and number texts.
#include "kel_runtime/JsonWriter.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

#include "Utf8.h"
#include "kel_runtime/Invariant.h"

namespace kel_runtime {

// The escaping rule, one for every JSON text written:
// - '"' and '\' take a backslash; \b \f \n \r \t their short forms; the other
//   control characters below U+0020 \u00xx (lower-case hex). These are the
//   shortest forms, and the ones a reader of a log line recognises.
// - A byte that does not belong to a well-formed UTF-8 sequence (stray
//   continuation, truncated or overlong sequence, surrogate, beyond U+10FFFF)
//   becomes \ufffd, one per byte. The text stays valid JSON whatever a path or
//   message held, and the escape, unlike the character itself, shows in the
//   file that this writer replaced something rather than that the input held
//   U+FFFD.
// - Everything else (DEL, well-formed non-ASCII) is copied as it is.
void JsonWriter::append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      const std::size_t length = utf8::sequence_length(text, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20)
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(u));
        else
          out.push_back(c);
    }
    ++i;
  }
  out.push_back('"');
}

void JsonWriter::before_item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) *out_ += spacing_ == Spacing::Spaced && !line_break_ ? ", " : ",";
    has_items_.back() = true;
  }
  if (line_break_) {
    out_->push_back('\n');
    out_->append(*line_break_, ' ');
    line_break_.reset();
  }
}

void JsonWriter::key(std::string_view name) {
  expect(!has_items_.empty() && !after_key_, "a key names a member of an open object");
  before_item();
  append_string(*out_, name);
  *out_ += spacing_ == Spacing::Spaced ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_item();
  append_string(*out_, text);
}

void JsonWriter::null() {
  before_item();
  *out_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_item();
  *out_ += value ? "true" : "false";
}

void JsonWriter::signed_number(std::int64_t value) {
  before_item();
  fmt::format_to(std::back_inserter(*out_), "{}", value);
}

void JsonWriter::unsigned_number(std::uint64_t value) {
  before_item();
  fmt::format_to(std::back_inserter(*out_), "{}", value);
}

// NaN and the infinities have no JSON literal. They are written as null: a
// string in a number's place would change the field's type under a typed
// reader, and refusing the value would lose a whole line or document for one
// figure; null is the one value every reader takes in a number's place and
// none takes for a number.
void JsonWriter::number(double value) {
  if (!std::isfinite(value)) return null();
  before_item();
  fmt::format_to(std::back_inserter(*out_), "{}", value);
}

void JsonWriter::number_text(std::string_view text) {
  before_item();
  *out_ += text;
}

void JsonWriter::open(char bracket) {
  before_item();
  out_->push_back(bracket);
  has_items_.push_back(false);
}

void JsonWriter::close(char bracket) {
  expect(!has_items_.empty() && !after_key_, "a closing bracket ends an open container");
  has_items_.pop_back();
  if (line_break_) {
    out_->push_back('\n');
    out_->append(*line_break_, ' ');
    line_break_.reset();
  }
  out_->push_back(bracket);
}

}  // namespace kel_runtime
