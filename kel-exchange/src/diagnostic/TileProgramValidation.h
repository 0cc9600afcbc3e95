// Checks an encoded tile program against the schedule it was encoded from:
// the same length in cycles, no unknown word, every receive control issued at
// its scheduled cycle, each sender row's payload issued exactly over the row's
// interval, and nothing sent outside the rows. The schedule is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kel_exchange/Chunked.h"
#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/TileProgramSchedule.h"
#include "kel_exchange/diagnostic/PlanProgramDiagnostic.h"

namespace kel_exchange::diagnostic {

/// A receive control and the cycle at which it takes effect.
struct ControlEntry {
  std::uint32_t cycle = 0;
  IncomingControl control;

  friend constexpr bool operator==(const ControlEntry&, const ControlEntry&) = default;
  friend constexpr auto operator<=>(const ControlEntry&, const ControlEntry&) = default;
};

struct OutgoingInterval {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool in_row = false;  ///< set when a sender row's check accepted it
};

/// The working lists of the checks, kept by a caller that checks many
/// programs so that checking one allocates nothing; nothing in them carries
/// meaning from one check to the next.
struct ProgramCheckScratch {
  PlanProgramDiagnostic decoded;
  std::vector<ControlEntry> actual;
  std::vector<ControlEntry> expected;
  std::vector<OutgoingInterval> outgoing;
};

/// Decodes `words` (no base address) and checks them against `schedule`,
/// returning the decoding. `tile` only labels the debug event logged when the
/// receive controls differ. Errors: those of `diagnose_plan_program`, then
/// Schedule with EncodedTileHorizonMismatch, UnknownEncodedExchangeInstruction,
/// EncodedIncomingControlMismatch, EncodedSenderIntervalMismatch or
/// UnexpectedEncodedOutgoingInterval, checked in that order.
[[nodiscard]] std::expected<PlanProgramDiagnostic, ExchangeError> validate_tile_program(
    std::size_t tile, const TileProgramSchedule& schedule, std::span<const std::uint32_t> words);
[[nodiscard]] std::expected<PlanProgramDiagnostic, ExchangeError> validate_tile_program(
    std::size_t tile, const TileProgramSchedule& schedule, const Chunked<std::uint32_t>& words);
/// The checks of `validate_tile_program`, with the same errors, in `scratch`;
/// the decoding is left in `scratch.decoded`.
[[nodiscard]] std::expected<void, ExchangeError> check_tile_program(std::size_t tile,
                                                                    const TileProgramSchedule& schedule,
                                                                    std::span<const std::uint32_t> words,
                                                                    ProgramCheckScratch& scratch);

}  // namespace kel_exchange::diagnostic
