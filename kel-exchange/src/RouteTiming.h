// The fabric's multiplexer lead time between a sender and a receiver tile.
// Every point-to-point and multicast row pair is built so that the receiver's
// source control takes effect at (first send cycle) + time_to_mux + 1.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "kel_exchange/Topology.h"

namespace kel_exchange {

/// Row of a physical tile as the route timing reads it: its low five bits
/// (identifier bits 6-10).
constexpr std::uint32_t route_row(std::uint16_t physical_tile) { return physical::row(physical_tile) & 0x1Fu; }

/// Multiplexer lead time in cycles from sender to receiver (physical
/// identifiers); on the R817 board between -78 and 112 for distinct tiles.
/// Inline: a route asks for it several times per receiver.
inline std::int32_t time_to_mux(std::uint16_t sender_physical, std::uint16_t receiver_physical) {
  using namespace physical;
  const auto s = sender_physical;
  const auto r = receiver_physical;
  const auto i = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
  const std::int32_t cp_s_in_half = i(column_pair(s) % 8);
  const std::int32_t x = half(s) == half(r) ? cp_s_in_half + 1 : 16 - cp_s_in_half;
  const std::int32_t distance = std::abs(direction(s, r).delta);
  return 8 * i(half(s)) + 4 * i(folded_column_pair(s)) + x + 2 * i(route_row(s)) + distance - i(column_pair(r)) -
         4 * i(folded_column_pair(r)) - 2 * i(route_row(r)) - 31;
}

}  // namespace kel_exchange
