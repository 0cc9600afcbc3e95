// The careful snapshot reader: an iterative SAX JSON reader over a tracked
// stream, feeding the snapshot handler. Line and column are recovered from
// byte offsets at the point of failure.
#include "exchange/CarefulSnapshotReader.h"

#include <fmt/format.h>
#include <rapidjson/encodings.h>
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "exchange/CappedAllocator.h"
#include "exchange/SnapshotHandler.h"
#include "exchange/TrackedStream.h"

namespace kel_codegen::exchange {

namespace {

using namespace snapshot_reading;

constexpr std::size_t kReadBufferBytes = 8192;
// Scratch bytes the reader's stack keeps per nesting level, on top of a token.
constexpr std::size_t kStackBytesPerLevel = 16;

const char* syntax_message(rapidjson::ParseErrorCode code, bool at_end) {
  using namespace rapidjson;
  switch (code) {
    case kParseErrorDocumentEmpty:
    case kParseErrorValueInvalid:
      return at_end ? "EOF while parsing a value" : "expected value";
    case kParseErrorDocumentRootNotSingular:
      return "trailing characters";
    case kParseErrorObjectMissName:
      return at_end ? "EOF while parsing an object" : "key must be a string";
    case kParseErrorObjectMissColon:
      return at_end ? "EOF while parsing an object" : "expected `:`";
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
    case kParseErrorArrayMissCommaOrSquareBracket:
      return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
    case kParseErrorStringUnicodeEscapeInvalidHex:
      return "invalid hex escape in string";
    case kParseErrorStringUnicodeSurrogateInvalid:
      return "invalid surrogate pair in string";
    case kParseErrorStringEscapeInvalid:
      return "invalid escape or control character in string";
    case kParseErrorStringMissQuotationMark:
      return at_end ? "EOF while parsing a string" : "NUL byte in string";
    case kParseErrorStringInvalidEncoding:
      return "invalid UTF-8 in string";
    case kParseErrorNumberTooBig:
      return "number out of range";
    case kParseErrorNumberMissFraction:
      return "invalid number: expected a digit after the decimal point";
    case kParseErrorNumberMissExponent:
      return "invalid number: expected a digit in the exponent";
    default:
      return "invalid JSON";
  }
}

std::unexpected<SnapshotParseError> failure(const TrackedStream& stream, std::string message, std::size_t end) {
  const auto [line, column] = stream.position(end);
  return std::unexpected(SnapshotParseError{std::move(message), line, column});
}

std::expected<ExchangeScheduleSnapshot, SnapshotParseError> parse_stream(TrackedStream& stream,
                                                                         const SnapshotReadLimits& limits) {
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  // Bytes of input up to and including the one at `offset`, when there is one.
  const auto through = [&](std::size_t offset) {
    return offset < stream.Tell() || !stream.exhausted() ? offset + 1 : offset;
  };

  const std::size_t nesting_bytes =
      limits.max_depth > (std::size_t{1} << 32) ? std::size_t{1} << 36 : limits.max_depth * kStackBytesPerLevel;
  // The stack grows by half its size at a time, so a cap of one and a half
  // times the need admits every token up to the limit.
  const std::size_t need = limits.max_token_bytes + nesting_bytes + 1024;
  CappedAllocator allocator(need > (std::size_t{1} << 60) ? need : need + need / 2);
  SnapshotHandler handler(stream, limits.max_depth);
  rapidjson::ParseResult result;
  try {
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, CappedAllocator> reader(&allocator);
    result = reader.Parse<kFlags>(stream, handler);
  } catch (const std::bad_alloc&) {
    if (allocator.exceeded())
      return failure(stream, fmt::format("string, key or number longer than {} bytes", limits.max_token_bytes),
                     through(stream.Tell()));
    return failure(stream, "out of memory while reading the snapshot", through(stream.Tell()));
  } catch (const std::length_error&) {
    return failure(stream, "out of memory while reading the snapshot", through(stream.Tell()));
  }

  if (stream.read_failed()) {
    const int error = stream.read_errno();
    return failure(stream, fmt::format("read error: {} (os error {})", std::strerror(error), error), stream.Tell());
  }
  if (result.IsError()) {
    if (result.Code() == rapidjson::kParseErrorTermination && handler.failed())
      return failure(stream, handler.message(), handler.error_end());
    const bool at_end = result.Offset() == stream.Tell() && stream.exhausted();
    return failure(stream, syntax_message(result.Code(), at_end), through(result.Offset()));
  }
  // The reader takes a NUL byte for the end of input; anything from there on
  // is trailing input all the same.
  if (!stream.exhausted()) return failure(stream, "trailing characters", through(stream.Tell()));
  return handler.take_snapshot();
}

}  // namespace

std::expected<ExchangeScheduleSnapshot, SnapshotParseError> careful_parse_snapshot(std::string_view json,
                                                                                   const SnapshotReadLimits& limits) {
  TrackedStream stream(json);
  return parse_stream(stream, limits);
}

std::expected<ExchangeScheduleSnapshot, SnapshotParseError> careful_read_snapshot(std::FILE* file,
                                                                                  const SnapshotReadLimits& limits) {
  std::array<char, kReadBufferBytes> buffer;
  TrackedStream stream(file, buffer.data(), buffer.size());
  return parse_stream(stream, limits);
}

}  // namespace kel_codegen::exchange
