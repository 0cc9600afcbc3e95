// Preparing a plan for placement: its rows read back into timing relative to
// the transfer offset.
#include "kel_exchange/PreparedTransfer.h"

#include "SenderRowTiming.h"
#include "kel_exchange/MulticastPlan.h"
#include "kel_runtime/Try.h"

namespace kel_exchange {

// Runs prepare_into with a local spare-row buffer that is thrown away; prepare_into takes that
// buffer by reference, so a caller can reuse one across calls.
std::expected<PreparedTransfer, ExchangeError> MulticastPlan::prepare() const {
  PreparedTransfer prepared;
  std::vector<ReceiveRowTiming> spare_rows;
  TRY(prepare_into(prepared, spare_rows));
  return prepared;
}

std::expected<void, ExchangeError> MulticastPlan::prepare_into(PreparedTransfer& prepared,
                                                               std::vector<ReceiveRowTiming>& spare_rows) const {
  // Base 0 keeps every cycle relative, and the receive rows below use the same base, so the two
  // timings line up.
  const SenderRowTiming sender = TRY(sender_row_timing(sender_row, 0));
  // Stores a pointer to this plan, so the plan must outlive the prepared transfer.
  prepared.plan = this;
  prepared.send_start = sender.send_start;
  prepared.send_end = sender.send_end;
  prepared.sender_horizon = sender.horizon;
  // Must run before the loop, which writes prepared.receive_rows[i] for each receiver row.
  size_receive_rows(prepared, receiver_rows.size(), spare_rows);
  // The first failing row returns its error and leaves prepared only partly filled.
  for (std::size_t i = 0; i < receiver_rows.size(); ++i)
    TRY(receive_row_timing_into(receiver_rows[i], 0, prepared.receive_rows[i]));
  return {};
}

}  // namespace kel_exchange
