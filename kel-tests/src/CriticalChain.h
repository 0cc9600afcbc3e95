// The critical chain of a lowered phase: the transfers whose placement set
// its horizon, read back from the critical predecessors the materialisation
// recorded, with the port on which each link waited for the one before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kel_codegen/exchange/PhysicalExchangePhase.h"

namespace kel_tests {

/// A tile's two ports: sends and partner holds use the send port, receives
/// the receive port. No two activities on one port overlap.
enum class TilePort : std::uint8_t { Send, Receive };

TilePort port_of(kel_codegen::exchange::ExchangeActivityKind kind);

/// Where a link waited for the previous link: the port both used, and the
/// intervals of the previous link's activity there and of this link's.
struct ChainHandover {
  std::uint16_t tile = 0;
  TilePort port = TilePort::Send;
  std::uint32_t previous_start = 0, previous_end = 0;
  std::uint32_t start = 0, end = 0;
};

struct ChainLink {
  std::size_t transfer = 0;
  std::uint32_t start = 0;       ///< the earliest start of its activities
  std::uint32_t finish = 0;      ///< its placement's finish (last payload end)
  std::uint32_t memory_end = 0;  ///< the latest memory end of its activities
  /// Absent for the first link.
  std::optional<ChainHandover> handover;
};

struct CriticalChain {
  std::vector<ChainLink> links;  ///< first link first; empty when nothing was placed
  /// The first link's recorded predecessor when it was left out: one that
  /// shares no port with the link or ends there after the link starts (the
  /// link went into an earlier gap of the port), so did not bound it.
  std::optional<std::size_t> dropped_predecessor;
};

/// The chain ending at the transfer whose activities end last (the latest
/// memory end, which is what the horizon counts; then the later finish, then
/// the higher index), followed back along recorded critical predecessors as
/// long as each one ended on a shared port before the link started there.
/// Costs a few passes over the activities.
CriticalChain critical_chain(const kel_codegen::exchange::ExchangeRun& run);

}  // namespace kel_tests
