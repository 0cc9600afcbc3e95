// Where a schedule placed one transfer: the transfer that bounded the
// placement and when the transfer finishes, for reading a critical chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kel_codegen::exchange {

struct TransferPlacement {
  /// The transfer that last occupied the tile that bounded this placement.
  std::optional<std::size_t> critical_predecessor;
  /// The later of the send end and every destination's payload end.
  std::uint32_t finish = 0;

  friend bool operator==(const TransferPlacement&, const TransferPlacement&) = default;
};

}  // namespace kel_codegen::exchange
