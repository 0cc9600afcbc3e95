// A route ready for placement: the timing of its sender row and of every
// receiver row, relative to the transfer offset. It borrows the plan it was
// prepared from, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kel_exchange/ReceiveRowTiming.h"

namespace kel_exchange {

struct MulticastPlan;

struct PreparedTransfer {
  /// One per receiver, in the plan's receiver order.
  std::vector<ReceiveRowTiming> receive_rows;
  const MulticastPlan* plan = nullptr;
  std::uint32_t send_start = 0;
  std::uint32_t send_end = 0;
  /// End of all sender activity.
  std::uint32_t sender_horizon = 0;
};

/// Gives `prepared` exactly `count` receive rows, moving rows it no longer
/// needs to `spare_rows` and taking the rows it lacks from there first, so
/// that a row's event storage is allocated once; the rows' contents are left
/// for the caller to write. Inline, as every placement sizes its rows.
inline void size_receive_rows(PreparedTransfer& prepared, std::size_t count,
                              std::vector<ReceiveRowTiming>& spare_rows) {
  std::vector<ReceiveRowTiming>& rows = prepared.receive_rows;
  while (rows.size() > count) {
    spare_rows.push_back(std::move(rows.back()));
    rows.pop_back();
  }
  while (rows.size() < count) {
    if (spare_rows.empty()) {
      rows.emplace_back();
    } else {
      rows.push_back(std::move(spare_rows.back()));
      spare_rows.pop_back();
    }
  }
}

}  // namespace kel_exchange
