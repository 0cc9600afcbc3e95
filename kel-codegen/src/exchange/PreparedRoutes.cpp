// Keeping prepared routes in flat tables, and copying them back out.
#include "exchange/PreparedRoutes.h"

#include <optional>

namespace kel_codegen::exchange {

namespace ex = kel_exchange;

namespace {

// The optional cycles of a row's timing, in the order a kept row holds them.
constexpr std::array kOptionalCycles{&ex::ReceiveRowTiming::teardown,     &ex::ReceiveRowTiming::source,
                                     &ex::ReceiveRowTiming::format_start, &ex::ReceiveRowTiming::format_end,
                                     &ex::ReceiveRowTiming::pointer,      &ex::ReceiveRowTiming::pointer_address};

}  // namespace

PreparedRoutes::PreparedRoutes(std::size_t transfer_count, std::size_t rows) {
  if (rows > kMaxRows) return;
  senders_.resize(transfer_count);
  // An ordinary row holds three events (source, pointer, release); room for
  // one more each saves most paired phases a regrowth.
  constexpr std::size_t kEventsPerRow = 4;
  rows_.reserve(rows);
  events_.reserve(kEventsPerRow * rows);
}

bool PreparedRoutes::copy_into(std::size_t transfer, const ex::MulticastPlan& plan, ex::PreparedTransfer& out,
                               std::vector<ex::ReceiveRowTiming>& spare_rows) const {
  if (transfer >= senders_.size() || senders_[transfer].first_row == kNotKept) return false;
  const Sender& sender = senders_[transfer];
  out.plan = &plan;
  out.send_start = sender.send_start;
  out.send_end = sender.send_end;
  out.sender_horizon = sender.sender_horizon;
  ex::size_receive_rows(out, sender.rows, spare_rows);
  for (std::uint32_t i = 0; i < sender.rows; ++i) {
    const Row& row = rows_[sender.first_row + i];
    ex::ReceiveRowTiming& timing = out.receive_rows[i];
    for (std::size_t k = 0; k < kOptionalCycles.size(); ++k) timing.*kOptionalCycles[k] = row.cycles[k];
    timing.horizon = row.horizon;
    timing.paired = row.paired;
    // Into the row's own event storage, which a placement reuses.
    timing.events.assign(events_.begin() + row.first_event, events_.begin() + row.first_event + row.events);
  }
  return true;
}

void PreparedRoutes::keep(std::size_t transfer, const ex::PreparedTransfer& prepared) {
  if (transfer >= senders_.size() || senders_[transfer].first_row != kNotKept) return;
  Sender& sender = senders_[transfer];
  sender.first_row = static_cast<std::uint32_t>(rows_.size());
  sender.rows = static_cast<std::uint32_t>(prepared.receive_rows.size());
  sender.send_start = prepared.send_start;
  sender.send_end = prepared.send_end;
  sender.sender_horizon = prepared.sender_horizon;
  for (const ex::ReceiveRowTiming& timing : prepared.receive_rows) {
    Row& row = rows_.emplace_back();
    for (std::size_t k = 0; k < kOptionalCycles.size(); ++k) row.cycles[k] = timing.*kOptionalCycles[k];
    row.horizon = timing.horizon;
    row.paired = timing.paired;
    row.first_event = static_cast<std::uint32_t>(events_.size());
    row.events = static_cast<std::uint32_t>(timing.events.size());
    events_.insert(events_.end(), timing.events.begin(), timing.events.end());
  }
}

}  // namespace kel_codegen::exchange
