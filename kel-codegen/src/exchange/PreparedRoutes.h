// The prepared timing of each transfer's kept route, read from its rows by the
// first placement and copied by every later one, so that a placement decodes
// no row the phase has decoded before. Invariants: a transfer's entry equals
// what preparing its kept plan gives; the events of all rows share one table,
// so keeping adds no allocation per transfer; only phases of at most
// `kMaxRows` receiver rows keep anything, which bounds the memory it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kel_exchange/MulticastPlan.h"
#include "kel_exchange/PreparedTransfer.h"
#include "kel_exchange/ReceiveEvent.h"
#include "kel_exchange/ReceiveRowTiming.h"

namespace kel_codegen::exchange {

class PreparedRoutes {
 public:
  /// Phases with more receiver rows prepare every placement afresh: the
  /// tables hold about 100 bytes a row, which the largest phases, already
  /// near their memory budget, cannot spare.
  static constexpr std::size_t kMaxRows = std::size_t{1} << 15;

  /// For a phase of `transfer_count` transfers and `rows` receiver rows in all.
  PreparedRoutes(std::size_t transfer_count, std::size_t rows);

  /// Whether the phase keeps timings at all; a phase that does not need not
  /// ask for any.
  bool keeps() const { return !senders_.empty(); }

  /// Writes the kept timing of `transfer`, prepared from `plan`, over `out`
  /// (rows move to and from `spare_rows` as `MulticastPlan::prepare_into`
  /// moves them); false, with `out` untouched, when none is kept.
  bool copy_into(std::size_t transfer, const kel_exchange::MulticastPlan& plan, kel_exchange::PreparedTransfer& out,
                 std::vector<kel_exchange::ReceiveRowTiming>& spare_rows) const;
  /// Keeps `prepared`, the timing of `transfer`'s kept plan, when the phase
  /// keeps timings and `transfer` has none yet.
  void keep(std::size_t transfer, const kel_exchange::PreparedTransfer& prepared);

 private:
  static constexpr std::uint32_t kNotKept = 0xFFFFFFFFu;

  struct Sender {
    std::uint32_t first_row = kNotKept;
    std::uint32_t rows = 0;
    std::uint32_t send_start = 0;
    std::uint32_t send_end = 0;
    std::uint32_t sender_horizon = 0;
  };
  /// A row's timing with its events left in `events_`.
  struct Row {
    std::array<std::optional<std::uint32_t>, 6> cycles{};  ///< the optional cycles, in `kOptionalCycles` order
    std::uint32_t first_event = 0;
    std::uint32_t events = 0;
    std::uint32_t horizon = 0;
    bool paired = false;
  };
  std::vector<Sender> senders_;  ///< per transfer; empty when the phase keeps nothing
  std::vector<Row> rows_;
  std::vector<kel_exchange::ReceiveEvent> events_;
};

}  // namespace kel_codegen::exchange
