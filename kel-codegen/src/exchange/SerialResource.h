// The serial resources a transfer occupies, as keys: a tile's send port, its
// receive port, and one memory element of a tile. Two transfers that share
// a key never occupy it at once. Invariant: keys of different resources
// differ, and keys order by kind, then tile, then element.
#pragma once

#include <cstdint>

#include "kel_codegen/exchange/ExchangeMemoryElement.h"

namespace kel_codegen::exchange {

enum class SerialResource : std::uint64_t { SendPort = 0, ReceivePort = 1, MemoryElement = 2 };

constexpr std::uint64_t serial_resource_key(SerialResource kind, std::uint16_t tile,
                                            ExchangeMemoryElement element = {}) {
  return (static_cast<std::uint64_t>(kind) << 56) | (std::uint64_t{tile} << 40) |
         (std::uint64_t{element.upper} << 32) | element.index;
}

constexpr SerialResource serial_resource_kind(std::uint64_t key) { return static_cast<SerialResource>(key >> 56); }

}  // namespace kel_codegen::exchange
