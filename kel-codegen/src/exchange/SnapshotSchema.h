// The snapshot's schema as the careful reader walks it: the slot each JSON
// value fills (a field's from the fields table), and the texts that messages
// show for records and slots.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/SnapshotFields.h"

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

// The slot a field's value fills.
constexpr Slot slot_of(SnapshotField field) {
  switch (field) {
    case SnapshotField::SchemaVersion:
      return Slot::SchemaVersion;
    case SnapshotField::TileCount:
      return Slot::TileCount;
    case SnapshotField::Phases:
      return Slot::Phases;
    case SnapshotField::Phase:
      return Slot::PhaseId;
    case SnapshotField::Transfers:
      return Slot::Transfers;
    case SnapshotField::Source:
      return Slot::Source;
    case SnapshotField::SourceAddresses:
      return Slot::SourceAddresses;
    case SnapshotField::Destinations:
      return Slot::Destinations;
    case SnapshotField::Words:
      return Slot::Words;
    case SnapshotField::Width:
      return Slot::Width;
    case SnapshotField::DestinationTile:
      return Slot::DestinationTile;
    case SnapshotField::DestinationAddress:
      return Slot::DestinationAddress;
  }
  return Slot::None;
}

// The record's type as messages name it.
constexpr std::string_view record_name(SnapshotRecord record) {
  constexpr std::array<std::string_view, 4> kNames = {"ExchangeScheduleSnapshot", "ExchangeScheduleProblem",
                                                      "ExchangeScheduleTransfer", "ExchangeScheduleDestination"};
  return kNames[static_cast<std::size_t>(record)];
}

inline std::optional<SnapshotRecord> record_slot(Slot slot) {
  switch (slot) {
    case Slot::Snapshot:
      return SnapshotRecord::Snapshot;
    case Slot::Problem:
      return SnapshotRecord::Problem;
    case Slot::Transfer:
      return SnapshotRecord::Transfer;
    case Slot::Destination:
      return SnapshotRecord::Destination;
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

/// What a value in `slot` must be, as messages name it.
std::string expectation(Slot slot);

// Input text as messages show it: escaped, and cut short when long.
std::string shown(std::string_view text);

}  // namespace kel_codegen::exchange::snapshot_reading
