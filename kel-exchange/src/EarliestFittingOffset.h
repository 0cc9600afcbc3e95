// The offset search of transfer placement: the smallest offset at which a
// transfer's rows and windows fit beside everything on its tiles, without
// proving that the result encodes. The tiles are only read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/PlacementScratch.h"
#include "kel_exchange/TileProgramSchedule.h"
#include "kel_exchange/TransferRequest.h"

namespace kel_exchange {

/// The smallest offset not below `not_before` at which the source's new row
/// overlaps none of its rows nor starts on (or just before) one of its
/// receive controls, every partner is free, and every receiver's window
/// conflicts with nothing on its tile. On success `scratch.windows` holds
/// each receiver's window at that offset. With `held_at`, `scratch.windows`
/// already holds every receiver's window at that offset (not above
/// `not_before`), which an earlier search on these tiles accepted.
[[nodiscard]] std::expected<std::uint32_t, ExchangeError> earliest_fitting_offset(
    std::span<const TileProgramSchedule> tiles, const TransferRequest& request, std::uint32_t not_before,
    PlacementScratch& scratch, std::optional<std::uint32_t> held_at = std::nullopt);

}  // namespace kel_exchange
