// One transfer as the phase program builder searches, times and places it.
// It borrows everything it names; the prepared transfer and the lists must
// outlive every call that takes the request.
#pragma once

#include <cstdint>
#include <span>

#include "kel_exchange/PreparedTransfer.h"

namespace kel_exchange {

struct TransferRequest {
  std::uint16_t source = 0;
  /// Tiles held busy until the sender's activity ends (a paired sender's partner).
  std::span<const std::uint16_t> partners;
  /// One per receive row of `prepared`, in the same order.
  std::span<const std::uint16_t> receivers;
  const PreparedTransfer& prepared;
  std::uint32_t item_count = 0;
};

}  // namespace kel_exchange
