// Shorthands of the builder tests: placing a transfer at a given offset (timed
// there, then appended) and timing it, each with storage of its own.
#pragma once

#include <cstdint>
#include <expected>

#include "kel_exchange/PhaseProgramBuilder.h"

namespace kel_exchange {

/// Places the transfer at `offset`; its timing there, or why it was refused.
inline std::expected<PhaseTransferTiming, ExchangeError> append_at(PhaseProgramBuilder& builder,
                                                                   const TransferRequest& request,
                                                                   std::uint32_t offset) {
  PlacementScratch scratch;
  TransferTiming timing;
  if (auto placed = builder.append_transfer_at(request, offset, timing, scratch); !placed)
    return std::unexpected(std::move(placed.error()));
  return timing.cycles;
}

/// The transfer's timing at `offset`; changes nothing.
inline std::expected<PhaseTransferTiming, ExchangeError> timing_at(const PhaseProgramBuilder& builder,
                                                                   const TransferRequest& request,
                                                                   std::uint32_t offset) {
  TransferTiming timing;
  if (auto timed = builder.transfer_timing_at(request, offset, timing); !timed)
    return std::unexpected(std::move(timed.error()));
  return timing.cycles;
}

}  // namespace kel_exchange
