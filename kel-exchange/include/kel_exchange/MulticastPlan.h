// The rows of a transfer to any receiver set: one sender row and one receiver
// row per receiver, in the order of the receiver list.
#pragma once

#include <expected>
#include <vector>

#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/InstructionWord.h"
#include "kel_exchange/PreparedTransfer.h"
#include "kel_runtime/SmallVector.h"

namespace kel_exchange {

struct MulticastPlan {
  // Most transfers have one receiver: its row stays inline, so that a phase's
  // kept plans are not one allocation each.
  kel_runtime::SmallVector<ExchangeRow, 1> receiver_rows;
  ExchangeRow sender_row{};

  /// Reads the rows back into their timing, relative to the transfer offset.
  /// The result refers to this plan, which must outlive it.
  [[nodiscard]] std::expected<PreparedTransfer, ExchangeError> prepare() const;
  /// As `prepare`, written over `out` so that its row timings' storage is
  /// reused: rows `out` no longer needs go to `spare_rows`, and rows it
  /// needs come from there first. On failure `out` is left unspecified.
  [[nodiscard]] std::expected<void, ExchangeError> prepare_into(PreparedTransfer& out,
                                                                std::vector<ReceiveRowTiming>& spare_rows) const;

  friend bool operator==(const MulticastPlan&, const MulticastPlan&) = default;
};

}  // namespace kel_exchange
