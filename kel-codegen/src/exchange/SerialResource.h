// The serial resources a transfer occupies, as keys: a tile's send port, its
// receive port, and one memory element of a tile; and the one walk over a
// transfer's resources. Two transfers that share a key never occupy it at
// once. Invariant: keys of different resources differ, and keys order by
// kind, then tile, then element.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kel_codegen/exchange/ExchangeMemoryElement.h"
#include "kel_codegen/exchange/PendingTransfer.h"

namespace kel_codegen::exchange {

enum class SerialResource : std::uint64_t { SendPort = 0, ReceivePort = 1, MemoryElement = 2 };

constexpr std::uint64_t serial_resource_key(SerialResource kind, std::uint16_t tile,
                                            ExchangeMemoryElement element = {}) {
  return (static_cast<std::uint64_t>(kind) << 56) | (std::uint64_t{tile} << 40) | (std::uint64_t{element.upper} << 32) |
         element.index;
}

constexpr SerialResource serial_resource_kind(std::uint64_t key) { return static_cast<SerialResource>(key >> 56); }

/// Calls `visit(key, destination)` for each serial resource `t` occupies:
/// the send ports of its source and partner and the memory elements it
/// reads on its source tile (`destination` absent), then for each
/// destination i its receive port and the memory elements it writes there
/// (`destination` i). An element that a loopback both reads and writes on
/// one tile is visited on the send side only: its own read and write are not
/// serial, and such a transfer cannot be placed anyway.
template <class Visit>
void for_each_serial_resource(const PendingTransfer& t, Visit&& visit) {
  visit(serial_resource_key(SerialResource::SendPort, t.source), std::optional<std::size_t>());
  if (t.partner) visit(serial_resource_key(SerialResource::SendPort, *t.partner), std::optional<std::size_t>());
  for (const ExchangeMemoryElement e : t.source_elements)
    visit(serial_resource_key(SerialResource::MemoryElement, t.source, e), std::optional<std::size_t>());
  for (std::size_t i = 0; i < t.destinations.size(); ++i) {
    const PendingDestination& d = t.destinations[i];
    visit(serial_resource_key(SerialResource::ReceivePort, d.tile), std::optional<std::size_t>(i));
    for (const ExchangeMemoryElement e : memory_elements(d.address, t.words)) {
      if (d.tile == t.source && std::ranges::binary_search(t.source_elements, e)) continue;
      visit(serial_resource_key(SerialResource::MemoryElement, d.tile, e), std::optional<std::size_t>(i));
    }
  }
}

}  // namespace kel_codegen::exchange
