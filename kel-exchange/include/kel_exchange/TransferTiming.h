// A transfer's timing at one offset against the tile programs as they stood:
// the absolute cycles callers read, and each receiver's window, which placing
// the transfer at that offset merges in as computed. A timing describes the
// tiles only as long as the builder that wrote it (or a copy of it) is
// unchanged; `tiles_version` says which state that was.
#pragma once

#include <cstdint>
#include <vector>

#include "kel_exchange/ScheduledReceiverWindow.h"

namespace kel_exchange {

/// A transfer's cycles at a given offset (all absolute).
struct PhaseTransferTiming {
  std::vector<std::uint32_t> pointer_cycles;    ///< per receiver
  std::vector<std::uint32_t> payload_ends;      ///< per receiver
  std::vector<std::uint32_t> receive_horizons;  ///< per receiver
  std::uint32_t send_start = 0;
  std::uint32_t send_end = 0;
  std::uint32_t sender_horizon = 0;

  friend bool operator==(const PhaseTransferTiming&, const PhaseTransferTiming&) = default;
};

struct TransferTiming {
  /// The builder state never written: a timing that describes no tiles.
  static constexpr std::uint64_t kUntimed = 0;

  PhaseTransferTiming cycles;
  /// The first `cycles.pointer_cycles.size()` entries, one per receiver;
  /// entries beyond them keep their event storage for later transfers.
  std::vector<ScheduledReceiverWindow> windows;
  std::uint32_t offset = 0;
  std::uint64_t tiles_version = kUntimed;
};

}  // namespace kel_exchange
