// The snapshot's schema as the careful reader walks it: the slot each JSON
// value fills, the records with their fields in declared order, and the
// texts that messages show for them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"

namespace kel_codegen::exchange::snapshot_reading {

// Where the next JSON value goes.
enum class Slot : std::uint8_t {
  Snapshot,
  SchemaVersion,
  TileCount,
  Phases,
  Problem,
  PhaseId,
  Transfers,
  Transfer,
  Source,
  SourceAddresses,
  SourceAddress,
  Destinations,
  Words,
  Width,
  Destination,
  DestinationTile,
  DestinationAddress,
  WidthUnit,  // the null of the one-key width object
  Skip,
  None,
};

enum class RecordId : std::uint8_t { Snapshot, Problem, Transfer, Destination };

struct Field {
  std::string_view key;
  Slot slot;
};

struct Record {
  std::string_view name;
  std::array<Field, 5> fields;
  std::uint8_t count;
};

inline constexpr std::array<Record, 4> kRecords = {{
    {"ExchangeScheduleSnapshot",
     {{{"schema_version", Slot::SchemaVersion}, {"tile_count", Slot::TileCount}, {"phases", Slot::Phases}}},
     3},
    {"ExchangeScheduleProblem", {{{"phase", Slot::PhaseId}, {"transfers", Slot::Transfers}}}, 2},
    {"ExchangeScheduleTransfer",
     {{{"source", Slot::Source},
       {"source_addresses", Slot::SourceAddresses},
       {"destinations", Slot::Destinations},
       {"words", Slot::Words},
       {"width", Slot::Width}}},
     5},
    {"ExchangeScheduleDestination", {{{"tile", Slot::DestinationTile}, {"address", Slot::DestinationAddress}}}, 2},
}};

inline const Record& record_of(RecordId id) { return kRecords[static_cast<std::size_t>(id)]; }

inline std::optional<RecordId> record_slot(Slot slot) {
  switch (slot) {
    case Slot::Snapshot:
      return RecordId::Snapshot;
    case Slot::Problem:
      return RecordId::Problem;
    case Slot::Transfer:
      return RecordId::Transfer;
    case Slot::Destination:
      return RecordId::Destination;
    default:
      return std::nullopt;
  }
}

// The element slot of an array field.
inline Slot element_slot(Slot slot) {
  switch (slot) {
    case Slot::Phases:
      return Slot::Problem;
    case Slot::Transfers:
      return Slot::Transfer;
    case Slot::SourceAddresses:
      return Slot::SourceAddress;
    case Slot::Destinations:
      return Slot::Destination;
    default:
      return Slot::None;
  }
}

inline std::optional<ExchangeItemWidth> width_named(std::string_view name) {
  if (name == "Word32") return ExchangeItemWidth::Word32;
  if (name == "Paired64") return ExchangeItemWidth::Paired64;
  return std::nullopt;
}

/// What a value in `slot` must be, as messages name it.
std::string expectation(Slot slot);

// Input text as messages show it: escaped, and cut short when long.
std::string shown(std::string_view text);

}  // namespace kel_codegen::exchange::snapshot_reading
