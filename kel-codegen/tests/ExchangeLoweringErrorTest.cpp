// ExchangeLoweringError: texts of every variant, the debug forms, and the
// conversion from exchange-layer errors that TRY relies on.
#include <gtest/gtest.h>

#include <string>

#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {
namespace {

using kel_exchange::ExchangeError;
using Kind = ExchangeLoweringError::Kind;

// One row per error variant: the error as built, the kind it must report, its message() text and
// its debug() text, which also labels any failure in the loop below.
struct TextCase {
  ExchangeLoweringError error;
  Kind kind;
  std::string message;
  std::string debug;
};

// The first row builds the error straight from an ExchangeError, so the implicit conversion must
// give the Exchange kind. The last row shows the two texts treat payloads differently: message()
// keeps the quotes and newline as they are, while debug() escapes them inside the quoted payload.
TEST(ExchangeLoweringError, EveryVariantHasItsTexts) {
  const TextCase cases[] = {
      {ExchangeError::tile(3), Kind::Exchange, "logical tile 3 is out of range", "Exchange(Tile(3))"},
      {ExchangeLoweringError::exchange(ExchangeError::schedule(kel_exchange::ScheduleReason::SenderDelay)),
       Kind::Exchange, "exchange schedule is not encodable: sender delay", "Exchange(Schedule(\"sender delay\"))"},
      {ExchangeLoweringError::storage(StorageError("no room in bank 2")), Kind::Storage, "no room in bank 2",
       "Storage(StorageError(\"no room in bank 2\"))"},
      {ExchangeLoweringError::unplaced_shard(), Kind::UnplacedShard, "exchange refers to an unplaced shard",
       "UnplacedShard"},
      {ExchangeLoweringError::invalid_destination(), Kind::InvalidDestination, "exchange destination is not writable",
       "InvalidDestination"},
      {ExchangeLoweringError::unaligned_payload(), Kind::UnalignedPayload,
       "exchange payload is not a nonempty whole number of words", "UnalignedPayload"},
      {ExchangeLoweringError::size_mismatch(), Kind::SizeMismatch, "exchange source and destination byte counts differ",
       "SizeMismatch"},
      {ExchangeLoweringError::overflow(), Kind::Overflow, "exchange address arithmetic overflowed", "Overflow"},
      {ExchangeLoweringError::incompatible_repeat_rows(), Kind::IncompatibleRepeatRows,
       "structured-repeat exchange rows have incompatible shapes", "IncompatibleRepeatRows"},
      {ExchangeLoweringError::diagnostic_tile(5), Kind::DiagnosticTile, "exchange diagnostic refers to missing tile 5",
       "DiagnosticTile(5)"},
      {ExchangeLoweringError::invalid_snapshot("duplicate phase 4"), Kind::InvalidSnapshot,
       "invalid exchange-schedule snapshot: duplicate phase 4", "InvalidSnapshot(\"duplicate phase 4\")"},
      {ExchangeLoweringError::invariant("phase 2 lost \"a\"\n"), Kind::Invariant,
       "exchange-schedule invariant failed: phase 2 lost \"a\"\n", "Invariant(\"phase 2 lost \\\"a\\\"\\n\")"},
  };
  // Beyond the three texts, each debug text must begin with the name kind_name gives its kind, so
  // "DiagnosticTile(5)" starts with the name of Kind::DiagnosticTile.
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.debug;
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_TRUE(c.debug.starts_with(ExchangeLoweringError::kind_name(c.kind))) << c.debug;
  }
}

// Equality weighs kind and payload together. The same text "x" under InvalidSnapshot and Invariant
// is unequal, and converting an ExchangeError equals the exchange() factory. Each typed accessor
// yields nullopt for other kinds, while text() yields an empty string for a storage error.
TEST(ExchangeLoweringError, ComparesKindAndPayload) {
  EXPECT_EQ(ExchangeLoweringError::diagnostic_tile(5), ExchangeLoweringError::diagnostic_tile(5));
  EXPECT_NE(ExchangeLoweringError::diagnostic_tile(5), ExchangeLoweringError::diagnostic_tile(6));
  EXPECT_NE(ExchangeLoweringError::invalid_snapshot("x"), ExchangeLoweringError::invariant("x"));
  EXPECT_EQ(ExchangeLoweringError(ExchangeError::tile(1)), ExchangeLoweringError::exchange(ExchangeError::tile(1)));
  EXPECT_NE(ExchangeLoweringError(ExchangeError::tile(1)), ExchangeLoweringError(ExchangeError::address(1)));
  EXPECT_EQ(*ExchangeLoweringError(ExchangeError::count(9)).exchange_error(), ExchangeError::count(9));
  EXPECT_EQ(ExchangeLoweringError::overflow().exchange_error(), std::nullopt);
  EXPECT_EQ(ExchangeLoweringError::storage(StorageError("s")).storage_error(), StorageError("s"));
  EXPECT_EQ(ExchangeLoweringError::invariant("s").storage_error(), std::nullopt);
  EXPECT_NE(ExchangeLoweringError::storage(StorageError("s")), ExchangeLoweringError::invariant("s"));
  EXPECT_EQ(ExchangeLoweringError::storage(StorageError("s")).text(), "");
  EXPECT_EQ(ExchangeLoweringError::invariant("t").text(), "t");
  EXPECT_EQ(ExchangeLoweringError::diagnostic_tile(7).tile(), 7);
}

// Acts as an exchange-layer call whose failure type is ExchangeError rather than the lowering
// error.
std::expected<int, ExchangeError> exchange_layer(bool ok) {
  if (ok) return 4;
  return std::unexpected(ExchangeError::duplicate_tile());
}

// TRY unwraps the value or returns early, converting the ExchangeError into an
// ExchangeLoweringError. On success 4 becomes 5 here.
std::expected<int, ExchangeLoweringError> lowering(bool ok) {
  const int value = TRY(exchange_layer(ok));
  return value + 1;
}

// TRY used as a statement discards the unwrapped int, yet still propagates the converted error out
// of a void-valued expected.
std::expected<void, ExchangeLoweringError> lowering_void(bool ok) {
  TRY(exchange_layer(ok));
  return {};
}

// An Exchange-kind error's message is the wrapped error's own text, with no prefix added for
// duplicate_tile.
TEST(ExchangeLoweringError, TryWrapsExchangeErrors) {
  EXPECT_EQ(lowering(true), 5);
  ASSERT_FALSE(lowering(false));
  EXPECT_EQ(lowering(false).error(), ExchangeLoweringError(ExchangeError::duplicate_tile()));
  EXPECT_EQ(lowering_void(false).error().message(), "exchange endpoints must be distinct");
}

}  // namespace
}  // namespace kel_codegen::exchange
