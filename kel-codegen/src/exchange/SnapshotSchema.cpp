// The texts the careful reader's messages show: what a slot expects, and
// input as quoted.
#include "exchange/SnapshotSchema.h"

#include <fmt/format.h>

namespace kel_codegen::exchange::snapshot_reading {

std::string expectation(Slot slot) {
  if (const auto record = record_slot(slot)) return fmt::format("struct {}", record_name(*record));
  switch (slot) {
    case Slot::TileCount:
    case Slot::Source:
    case Slot::DestinationTile:
      return "u16";
    case Slot::Phases:
    case Slot::Transfers:
    case Slot::SourceAddresses:
    case Slot::Destinations:
      return "a sequence";
    case Slot::Width:
      return "enum ExchangeItemWidth";
    case Slot::WidthUnit:
      return "unit";
    default:
      return "u32";
  }
}

// Input text as messages show it: escaped, and cut short when long.
std::string shown(std::string_view text) {
  constexpr std::size_t kShownBytes = 64;
  bool cut = false;
  if (text.size() > kShownBytes) {
    std::size_t n = kShownBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // keep whole characters
    text = text.substr(0, n);
    cut = true;
  }
  std::string out;
  out.reserve(text.size() + 3);
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
    } else {
      out.push_back(c);
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace kel_codegen::exchange::snapshot_reading
