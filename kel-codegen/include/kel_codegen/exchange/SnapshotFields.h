// The snapshot's fields in one table: each field's key and the record it
// belongs to, every record's fields together and in declared order. A field's
// bit is its place within its record; every key is mandatory, so a record's
// required fields are all of its bits. Readers match keys and check fields
// against this table, and writers take their keys from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"

namespace kel_codegen::exchange {

enum class SnapshotRecord : std::uint8_t { Snapshot, Problem, Transfer, Destination };

/// Every record's fields, in the table's order.
enum class SnapshotField : std::uint8_t {
  SchemaVersion,
  TileCount,
  Phases,
  Phase,
  Transfers,
  Source,
  SourceAddresses,
  Destinations,
  Words,
  Width,
  DestinationTile,
  DestinationAddress,
};

struct SnapshotFieldEntry {
  SnapshotField field;  // the entry's own index
  SnapshotRecord record;
  std::string_view key;
};

inline constexpr std::array<SnapshotFieldEntry, 12> kSnapshotFields = {{
    {SnapshotField::SchemaVersion, SnapshotRecord::Snapshot, "schema_version"},
    {SnapshotField::TileCount, SnapshotRecord::Snapshot, "tile_count"},
    {SnapshotField::Phases, SnapshotRecord::Snapshot, "phases"},
    {SnapshotField::Phase, SnapshotRecord::Problem, "phase"},
    {SnapshotField::Transfers, SnapshotRecord::Problem, "transfers"},
    {SnapshotField::Source, SnapshotRecord::Transfer, "source"},
    {SnapshotField::SourceAddresses, SnapshotRecord::Transfer, "source_addresses"},
    {SnapshotField::Destinations, SnapshotRecord::Transfer, "destinations"},
    {SnapshotField::Words, SnapshotRecord::Transfer, "words"},
    {SnapshotField::Width, SnapshotRecord::Transfer, "width"},
    {SnapshotField::DestinationTile, SnapshotRecord::Destination, "tile"},
    {SnapshotField::DestinationAddress, SnapshotRecord::Destination, "address"},
}};

/// `ExchangeItemWidth`'s variant names, by value.
inline constexpr std::array<std::string_view, 2> kExchangeItemWidthNames = {"Word32", "Paired64"};

constexpr const SnapshotFieldEntry& field_entry(SnapshotField field) {
  return kSnapshotFields[static_cast<std::size_t>(field)];
}

constexpr std::string_view snapshot_key(SnapshotField field) { return field_entry(field).key; }

struct SnapshotRecordFields {
  std::uint8_t first;  // the index of its first field
  std::uint8_t count;
};

// Each record's fields in the table, so that readers look them up rather
// than search for them.
inline constexpr auto kSnapshotRecordFields = [] {
  std::array<SnapshotRecordFields, static_cast<std::size_t>(SnapshotRecord::Destination) + 1> records{};
  for (std::size_t i = kSnapshotFields.size(); i-- > 0;) {
    SnapshotRecordFields& record = records[static_cast<std::size_t>(kSnapshotFields[i].record)];
    record.first = static_cast<std::uint8_t>(i);
    ++record.count;
  }
  return records;
}();

constexpr std::size_t first_field_index(SnapshotRecord record) {
  return kSnapshotRecordFields[static_cast<std::size_t>(record)].first;
}

constexpr std::size_t field_count(SnapshotRecord record) {
  return kSnapshotRecordFields[static_cast<std::size_t>(record)].count;
}

/// The record's field at `position` in declared order.
constexpr SnapshotField field_at(SnapshotRecord record, std::size_t position) {
  return kSnapshotFields[first_field_index(record) + position].field;
}

// Each field's place in its record's declared order.
inline constexpr auto kFieldPositions = [] {
  std::array<std::uint8_t, kSnapshotFields.size()> positions{};
  for (std::size_t i = 0; i < kSnapshotFields.size(); ++i)
    positions[i] = static_cast<std::uint8_t>(i - first_field_index(kSnapshotFields[i].record));
  return positions;
}();

constexpr std::size_t field_position(SnapshotField field) { return kFieldPositions[static_cast<std::size_t>(field)]; }

constexpr std::uint32_t field_bit(SnapshotField field) { return std::uint32_t{1} << field_position(field); }

constexpr std::uint32_t required_fields(SnapshotRecord record) { return (std::uint32_t{1} << field_count(record)) - 1; }

/// The record's field of that key, if it has one.
constexpr std::optional<SnapshotField> field_named(SnapshotRecord record, std::string_view key) {
  const std::size_t first = first_field_index(record);
  for (std::size_t i = first; i < first + field_count(record); ++i)
    if (kSnapshotFields[i].key == key) return kSnapshotFields[i].field;
  return std::nullopt;
}

namespace snapshot_fields_detail {
template <SnapshotField kField>
constexpr bool has_key(std::string_view key) {
  constexpr std::string_view kKey = snapshot_key(kField);
  return key.size() == kKey.size() && std::char_traits<char>::compare(key.data(), kKey.data(), kKey.size()) == 0;
}

template <SnapshotRecord kRecord, std::size_t... kPosition>
constexpr std::optional<SnapshotField> field_named(std::string_view key, std::index_sequence<kPosition...>) {
  std::optional<SnapshotField> found;
  (void)((has_key<field_at(kRecord, kPosition)>(key) && (found = field_at(kRecord, kPosition), true)) || ...);
  return found;
}
}  // namespace snapshot_fields_detail

/// `field_named` for a record known when compiling: unrolled, each key
/// compared at its own constant length, for readers' inner loops.
template <SnapshotRecord kRecord>
constexpr std::optional<SnapshotField> field_named(std::string_view key) {
  return snapshot_fields_detail::field_named<kRecord>(key, std::make_index_sequence<field_count(kRecord)>{});
}

constexpr std::string_view width_name(ExchangeItemWidth width) {
  return kExchangeItemWidthNames[static_cast<std::size_t>(width)];
}

constexpr std::optional<ExchangeItemWidth> width_named(std::string_view name) {
  for (std::size_t i = 0; i < kExchangeItemWidthNames.size(); ++i)
    if (kExchangeItemWidthNames[i] == name) return static_cast<ExchangeItemWidth>(i);
  return std::nullopt;
}

namespace snapshot_fields_checks {
constexpr bool table_is_well_formed() {
  for (std::size_t i = 0; i < kSnapshotFields.size(); ++i) {
    if (static_cast<std::size_t>(kSnapshotFields[i].field) != i) return false;
    // A record's fields stay together, and its bits fit the readers' masks.
    if (i > 0 && kSnapshotFields[i].record < kSnapshotFields[i - 1].record) return false;
    if (field_count(kSnapshotFields[i].record) > 8) return false;
  }
  for (const SnapshotRecordFields& record : kSnapshotRecordFields)
    if (record.count == 0) return false;
  return true;
}
static_assert(table_is_well_formed());
static_assert(field_named<SnapshotRecord::Transfer>("width") == SnapshotField::Width &&
              !field_named<SnapshotRecord::Transfer>("tile") && field_bit(SnapshotField::Words) == 8 &&
              required_fields(SnapshotRecord::Destination) == 3);
// One name per variant, the last variant last.
static_assert(static_cast<std::size_t>(ExchangeItemWidth::Paired64) + 1 == kExchangeItemWidthNames.size());
}  // namespace snapshot_fields_checks

}  // namespace kel_codegen::exchange
