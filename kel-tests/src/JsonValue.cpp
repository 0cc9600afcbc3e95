// Builds the tree from the SAX reader's events with an explicit stack, so
// neither reading nor the depth limit depends on recursion.
#include "JsonValue.h"

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace kel_tests {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

// A linear scan in document order. Parsing rejects duplicate keys, so at most one member matches.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

namespace {

// Returning false from any callback makes the reader stop with kParseErrorTermination, which
// parse_json reports using message_.
class TreeHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeHandler> {
 public:
  bool Null() { return add(JsonValue{}); }
  bool Bool(bool b) {
    JsonValue v;
    v.kind = JsonValue::Kind::Bool;
    v.boolean = b;
    return add(std::move(v));
  }
  // Because of kParseNumbersAsStringsFlag, numbers arrive here as raw text. They are stored as
  // Number, not String, so 5 and "5" stay distinct.
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    return add(scalar(JsonValue::Kind::Number, str, length));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    return add(scalar(JsonValue::Kind::String, str, length));
  }
  // The key is held until its value arrives; slot_for_new then moves it into the member.
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    key_ = std::string(str, length);
    return true;
  }
  bool StartObject() { return open(JsonValue::Kind::Object); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(JsonValue::Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  JsonValue take_root() { return std::move(root_); }
  const std::string& message() const { return message_; }

 private:
  static JsonValue scalar(JsonValue::Kind kind, const char* str, rapidjson::SizeType length) {
    JsonValue v;
    v.kind = kind;
    v.text.assign(str, length);
    return v;
  }

  // The value being filled: the root, the last item of an array or the last
  // member of an object, following the open containers.
  JsonValue* slot_for_new(JsonValue&& value) {
    // No container is open, so this is the document's top-level value.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& parent = *open_.back();
    if (parent.kind == JsonValue::Kind::Array) {
      parent.items.push_back(std::move(value));
      return &parent.items.back();
    }
    // The parent is an object, so the pending key is consumed by the move.
    parent.members.emplace_back(std::move(key_), std::move(value));
    return &parent.members.back().second;
  }

  // Scalars are never filled further, so the slot pointer is not kept.
  bool add(JsonValue&& value) {
    slot_for_new(std::move(value));
    return true;
  }

  bool open(JsonValue::Kind kind) {
    // Checked before the push: with a limit of 64, the 64th nested container is accepted and the
    // 65th fails.
    if (open_.size() >= kJsonMaxDepth) {
      message_ = fmt::format("nesting deeper than {} levels", kJsonMaxDepth);
      return false;
    }
    JsonValue v;
    v.kind = kind;
    // The new container's address is kept so that the values read next are appended into it.
    open_.push_back(slot_for_new(std::move(v)));
    return true;
  }

  // Closes the innermost container. Only objects are then checked for duplicate keys, by sorting
  // views of their names and finding two equal neighbours. The views point into done's member
  // strings, which stay alive for the check.
  bool close() {
    JsonValue& done = *open_.back();
    open_.pop_back();
    if (done.kind != JsonValue::Kind::Object) return true;
    std::vector<std::string_view> keys;
    keys.reserve(done.members.size());
    for (const auto& member : done.members) keys.push_back(member.first);
    std::sort(keys.begin(), keys.end());
    const auto twice = std::adjacent_find(keys.begin(), keys.end());
    if (twice == keys.end()) return true;
    // The duplicate reported is the smallest repeated key in sort order, not the first one
    // repeated in the document.
    message_ = fmt::format("duplicate key \"{}\"", *twice);
    return false;
  }

  // Receives the top-level value. It is moved out once by take_root.
  JsonValue root_;
  // Pointers stay valid: a container only grows while it is the innermost
  // open one, and then no pointer into its elements is held.
  std::vector<JsonValue*> open_;
  // The most recent key, waiting for its value.
  std::string key_;
  // Empty unless a callback refused the input; parse_json only uses it for a termination error.
  std::string message_;
};

}  // namespace

std::expected<JsonValue, std::string> parse_json(std::string_view text) {
  // The iterative flag keeps the reader from recursing, the encoding flag rejects invalid UTF-8,
  // and the number flag delivers numbers as text to RawNumber.
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::MemoryStream stream(text.data(), text.size());
  TreeHandler handler;
  rapidjson::ParseResult result;
  // Growing the tree's vectors and strings can fail on large input; both kinds of failure become
  // one message instead of an exception.
  try {
    rapidjson::Reader reader;
    result = reader.Parse<kFlags>(stream, handler);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while reading JSON"));
  } catch (const std::length_error&) {
    return std::unexpected(std::string("out of memory while reading JSON"));
  }
  if (result.IsError()) {
    // The handler's message is used only when the handler itself stopped the reader; any other
    // error gets rapidjson's English text.
    const std::string message = result.Code() == rapidjson::kParseErrorTermination && !handler.message().empty()
                                    ? handler.message()
                                    : std::string(rapidjson::GetParseError_En(result.Code()));
    return std::unexpected(fmt::format("{} (at byte {})", message, result.Offset()));
  }
  // The reader takes a NUL byte for the end of input.
  if (stream.Tell() != text.size())
    return std::unexpected(fmt::format("unexpected data after the document (at byte {})", stream.Tell()));
  // Reached only when the whole text was consumed.
  return handler.take_root();
}

}  // namespace kel_tests
