// Display and debug texts of ExchangeLoweringError.
#include "kel_codegen/exchange/ExchangeLoweringError.h"

#include <fmt/format.h>

namespace kel_codegen::exchange {

namespace {

// A quoted, escaped string literal as the debug form shows texts.
std::string quoted(std::string_view text) {
  // The reserve covers only the text and its two quotes, since escapes may grow the string
  // further.
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast to unsigned char keeps bytes at or above 0x80, which are negative where char is
        // signed, from being taken as controls; those bytes are copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Checked at compile time: the Payload variant has exactly one alternative per kind up to
// Invariant, and each kind's numeric value is the index of the alternative that carries it. The
// template lambda is called with explicit template arguments, one kind and type pair each.
constexpr bool ExchangeLoweringError::alternatives_in_kind_order() {
  const auto at = []<Kind kind, class T>() {
    return std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(kind), Payload>, T>;
  };
  return std::variant_size_v<Payload> == static_cast<std::size_t>(Kind::Invariant) + 1 &&
         at.template operator()<Kind::Exchange, kel_exchange::ExchangeError>() &&
         at.template operator()<Kind::Storage, StorageError>() &&
         at.template operator()<Kind::UnplacedShard, Bare<Kind::UnplacedShard>>() &&
         at.template operator()<Kind::InvalidDestination, Bare<Kind::InvalidDestination>>() &&
         at.template operator()<Kind::UnalignedPayload, Bare<Kind::UnalignedPayload>>() &&
         at.template operator()<Kind::SizeMismatch, Bare<Kind::SizeMismatch>>() &&
         at.template operator()<Kind::Overflow, Bare<Kind::Overflow>>() &&
         at.template operator()<Kind::IncompatibleRepeatRows, Bare<Kind::IncompatibleRepeatRows>>() &&
         at.template operator()<Kind::DiagnosticTile, Tile>() &&
         at.template operator()<Kind::InvalidSnapshot, Text<Kind::InvalidSnapshot>>() &&
         at.template operator()<Kind::Invariant, Text<Kind::Invariant>>();
}

ExchangeLoweringError::ExchangeLoweringError(const ExchangeLoweringError&) = default;
ExchangeLoweringError::ExchangeLoweringError(ExchangeLoweringError&&) noexcept = default;
ExchangeLoweringError& ExchangeLoweringError::operator=(const ExchangeLoweringError&) = default;
ExchangeLoweringError& ExchangeLoweringError::operator=(ExchangeLoweringError&&) noexcept = default;
ExchangeLoweringError::~ExchangeLoweringError() = default;

// If an enumerator is added without a case here, the switch no longer covers every kind; a value
// outside the enumerators falls through to an empty view.
std::string_view ExchangeLoweringError::kind_name(Kind kind) {
  // Asserting here ties the lookup of kind() to this ordering, so a reordered enum or variant
  // fails to compile.
  static_assert(alternatives_in_kind_order(), "kind() is the alternative's index");
  switch (kind) {
    case Kind::Exchange:
      return "Exchange";
    case Kind::Storage:
      return "Storage";
    case Kind::UnplacedShard:
      return "UnplacedShard";
    case Kind::InvalidDestination:
      return "InvalidDestination";
    case Kind::UnalignedPayload:
      return "UnalignedPayload";
    case Kind::SizeMismatch:
      return "SizeMismatch";
    case Kind::Overflow:
      return "Overflow";
    case Kind::IncompatibleRepeatRows:
      return "IncompatibleRepeatRows";
    case Kind::DiagnosticTile:
      return "DiagnosticTile";
    case Kind::InvalidSnapshot:
      return "InvalidSnapshot";
    case Kind::Invariant:
      return "Invariant";
  }
  return {};
}

// Exchange and Storage errors defer to their payload's own message, the payload-free kinds use
// fixed texts, and the tile and text kinds format their payload into the text.
std::string ExchangeLoweringError::message() const {
  switch (kind()) {
    case Kind::Exchange:
      return std::get<kel_exchange::ExchangeError>(payload_).message();
    case Kind::Storage:
      return std::get<StorageError>(payload_).message();
    case Kind::UnplacedShard:
      return "exchange refers to an unplaced shard";
    case Kind::InvalidDestination:
      return "exchange destination is not writable";
    case Kind::UnalignedPayload:
      return "exchange payload is not a nonempty whole number of words";
    case Kind::SizeMismatch:
      return "exchange source and destination byte counts differ";
    case Kind::Overflow:
      return "exchange address arithmetic overflowed";
    case Kind::IncompatibleRepeatRows:
      return "structured-repeat exchange rows have incompatible shapes";
    case Kind::DiagnosticTile:
      return fmt::format("exchange diagnostic refers to missing tile {}", tile());
    case Kind::InvalidSnapshot:
      return fmt::format("invalid exchange-schedule snapshot: {}", text());
    case Kind::Invariant:
      return fmt::format("exchange-schedule invariant failed: {}", text());
  }
  // Reached only for a value outside the enumerators, which gives an empty message.
  return {};
}

// The debug form is the kind name, followed in parentheses by the payload where there is one; for
// example, an Invariant with text a"b prints as Invariant("a\"b").
std::string ExchangeLoweringError::debug() const {
  const std::string_view name = kind_name(kind());
  switch (kind()) {
    case Kind::Exchange:
      return fmt::format("{}({})", name, std::get<kel_exchange::ExchangeError>(payload_).debug());
    case Kind::Storage:
      // The storage message is quoted and nested in StorageError(...), while an exchange error
      // supplies its own debug form unquoted.
      return fmt::format("{}(StorageError({}))", name, quoted(std::get<StorageError>(payload_).message()));
    case Kind::DiagnosticTile:
      return fmt::format("{}({})", name, tile());
    case Kind::InvalidSnapshot:
    case Kind::Invariant:
      return fmt::format("{}({})", name, quoted(text()));
    // Covers the six kinds without a payload, and any value outside the enumerators, printing the
    // name alone.
    default:
      return std::string(name);
  }
}

}  // namespace kel_codegen::exchange
