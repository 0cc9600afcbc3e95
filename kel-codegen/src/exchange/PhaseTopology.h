// The topology a phase of a given tile count runs on: a prefix of the R817
// map, or an invalid-snapshot error when the count lies outside it.
#pragma once

#include <cstdint>
#include <expected>

#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_exchange/Topology.h"

namespace kel_codegen::exchange {

/// The topology of a phase: the first `tile_count` tiles of the R817 map.
[[nodiscard]] std::expected<kel_exchange::Topology, ExchangeLoweringError> phase_topology(std::uint16_t tile_count);

}  // namespace kel_codegen::exchange
