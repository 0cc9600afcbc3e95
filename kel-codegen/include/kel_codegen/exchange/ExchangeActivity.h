// One tile's part in one transfer, as a lowered phase records it per tile:
// the span it keeps the tile busy, the memory it touches and in which role.
#pragma once

#include <cstdint>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"

namespace kel_codegen::exchange {

enum class ExchangeActivityKind : std::uint8_t { Send, Receive, PartnerBusy };

/// One tile's part in one transfer.
struct ExchangeActivity {
  std::uint32_t transfer = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t memory_end = 0;  ///< until when the memory access lasts
  std::uint32_t address = 0;     ///< first source address, or the destination address
  std::uint32_t words = 0;
  std::uint16_t destinations = 0;
  ExchangeActivityKind kind = ExchangeActivityKind::Send;
  ExchangeItemWidth width = ExchangeItemWidth::Word32;

  friend bool operator==(const ExchangeActivity&, const ExchangeActivity&) = default;
};

}  // namespace kel_codegen::exchange
