// The error type of every exchange-lowering operation: one variant per kind of
// failure, each holding only its own payload (an exchange-layer error, a
// storage error, a tile, a text, or nothing); returned by value and never
// logged where it is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kel_codegen/exchange/StorageError.h"
#include "kel_exchange/ExchangeError.h"

namespace kel_codegen::exchange {

class ExchangeLoweringError {
 public:
  /// Variants in declaration order; a value's kind is its alternative's index.
  enum class Kind : std::uint8_t {
    Exchange,
    Storage,
    UnplacedShard,
    InvalidDestination,
    UnalignedPayload,
    SizeMismatch,
    Overflow,
    IncompatibleRepeatRows,
    DiagnosticTile,
    InvalidSnapshot,
    Invariant,
  };

  /// The variant's name, e.g. "DiagnosticTile": what the debug form starts with.
  static std::string_view kind_name(Kind kind);

  /// Wraps an exchange-layer failure; implicit so that `TRY` on an
  /// exchange-layer call converts inside a lowering function.
  ExchangeLoweringError(kel_exchange::ExchangeError error)  // NOLINT(google-explicit-constructor)
      : payload_(error) {}

  static ExchangeLoweringError exchange(kel_exchange::ExchangeError error) { return ExchangeLoweringError(error); }
  static ExchangeLoweringError storage(StorageError error) {
    return ExchangeLoweringError(Payload(std::move(error)));
  }
  static ExchangeLoweringError unplaced_shard() { return bare<Kind::UnplacedShard>(); }
  static ExchangeLoweringError invalid_destination() { return bare<Kind::InvalidDestination>(); }
  static ExchangeLoweringError unaligned_payload() { return bare<Kind::UnalignedPayload>(); }
  static ExchangeLoweringError size_mismatch() { return bare<Kind::SizeMismatch>(); }
  static ExchangeLoweringError overflow() { return bare<Kind::Overflow>(); }
  static ExchangeLoweringError incompatible_repeat_rows() { return bare<Kind::IncompatibleRepeatRows>(); }
  static ExchangeLoweringError diagnostic_tile(std::uint16_t tile) {
    return ExchangeLoweringError(Payload(Tile{tile}));
  }
  static ExchangeLoweringError invalid_snapshot(std::string text) {
    return ExchangeLoweringError(Payload(Text<Kind::InvalidSnapshot>{std::move(text)}));
  }
  static ExchangeLoweringError invariant(std::string text) {
    return ExchangeLoweringError(Payload(Text<Kind::Invariant>{std::move(text)}));
  }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  /// The wrapped error of Exchange; absent for the other variants.
  std::optional<kel_exchange::ExchangeError> exchange_error() const {
    if (const auto* error = std::get_if<kel_exchange::ExchangeError>(&payload_)) return *error;
    return std::nullopt;
  }
  /// The wrapped error of Storage; absent for the other variants.
  std::optional<StorageError> storage_error() const {
    if (const auto* error = std::get_if<StorageError>(&payload_)) return *error;
    return std::nullopt;
  }
  /// The tile of DiagnosticTile; 0 for the other variants.
  std::uint16_t tile() const {
    const auto* tile = std::get_if<Tile>(&payload_);
    return tile != nullptr ? tile->tile : 0;
  }
  /// The text of InvalidSnapshot and Invariant; empty for the other variants.
  std::string_view text() const {
    if (const auto* t = std::get_if<Text<Kind::InvalidSnapshot>>(&payload_)) return t->text;
    if (const auto* t = std::get_if<Text<Kind::Invariant>>(&payload_)) return t->text;
    return {};
  }

  /// The user-facing text (a wrapped error shows its own text unchanged).
  std::string message() const;
  /// The structural form: the variant's name, with the payload in parentheses
  /// for the payload-carrying ones, e.g. `DiagnosticTile(5)`.
  std::string debug() const;

  // Out of line: an error's copies are off every path that succeeds, and
  // inlining them would weigh on the callers' inlining decisions.
  ExchangeLoweringError(const ExchangeLoweringError&);
  ExchangeLoweringError(ExchangeLoweringError&&) noexcept;
  ExchangeLoweringError& operator=(const ExchangeLoweringError&);
  ExchangeLoweringError& operator=(ExchangeLoweringError&&) noexcept;
  ~ExchangeLoweringError();

  friend bool operator==(const ExchangeLoweringError&, const ExchangeLoweringError&) = default;

 private:
  // A variant without payload; the kind keeps the alternatives distinct types.
  template <Kind>
  struct Bare {
    friend bool operator==(const Bare&, const Bare&) = default;
  };
  struct Tile {
    std::uint16_t tile;
    friend bool operator==(const Tile&, const Tile&) = default;
  };
  template <Kind>
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // Alternatives in the order of Kind.
  using Payload =
      std::variant<kel_exchange::ExchangeError, StorageError, Bare<Kind::UnplacedShard>,
                   Bare<Kind::InvalidDestination>, Bare<Kind::UnalignedPayload>, Bare<Kind::SizeMismatch>,
                   Bare<Kind::Overflow>, Bare<Kind::IncompatibleRepeatRows>, Tile, Text<Kind::InvalidSnapshot>,
                   Text<Kind::Invariant>>;

  template <Kind kind>
  static ExchangeLoweringError bare() {
    return ExchangeLoweringError(Payload(Bare<kind>{}));
  }
  /// Whether every alternative sits at its kind's index (checked at compile time).
  static constexpr bool alternatives_in_kind_order();

  explicit ExchangeLoweringError(Payload payload) : payload_(std::move(payload)) {}

  Payload payload_;
};

}  // namespace kel_codegen::exchange
