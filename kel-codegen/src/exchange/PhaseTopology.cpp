// The phase's prefix of the R817 map, checked against the map's size.
#include "exchange/PhaseTopology.h"

#include <fmt/format.h>

#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

std::expected<kel_exchange::Topology, ExchangeLoweringError> phase_topology(std::uint16_t tile_count) {
  if (tile_count == 0 || tile_count > kel_exchange::Topology::kR817Tiles)
    return std::unexpected(
        ExchangeLoweringError::invalid_snapshot(fmt::format("tile count {} is outside the R817 topology", tile_count)));
  return TRY(kel_exchange::Topology::r817_prefix(tile_count));
}

}  // namespace kel_codegen::exchange
