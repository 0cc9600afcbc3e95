// Snapshot JSON text, formatted into one buffer that is handed to the sink
// whenever it passes a threshold. Keys and width names come from the
// snapshot's fields table.
#include "kel_tests/gen/SnapshotWriter.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kel_codegen/exchange/SnapshotFields.h"

namespace kel_tests::gen {

using kel_codegen::exchange::ExchangeScheduleDestination;
using kel_codegen::exchange::ExchangeScheduleSnapshot;
using kel_codegen::exchange::ExchangeScheduleTransfer;
using kel_codegen::exchange::SnapshotField;

namespace {

constexpr std::size_t kFlushBytes = std::size_t{1} << 16;

// `"key": ` of a field, after `, ` for all but its record's first field.
void append_key(fmt::memory_buffer& buffer, SnapshotField field) {
  using namespace std::string_view_literals;
  if (field_position(field) != 0) buffer.append(", "sv);
  buffer.push_back('"');
  buffer.append(snapshot_key(field));
  buffer.append("\": "sv);
}

template <class T>
void append_integer(fmt::memory_buffer& buffer, T value) {
  fmt::format_to(fmt::appender(buffer), FMT_COMPILE("{}"), value);
}

// `[item, item, ...]` on one line.
template <class Items, class Append>
void append_sequence(fmt::memory_buffer& buffer, const Items& items, Append&& append) {
  using namespace std::string_view_literals;
  buffer.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) buffer.append(", "sv);
    append(items[i]);
  }
  buffer.push_back(']');
}

void append_destination(fmt::memory_buffer& buffer, const ExchangeScheduleDestination& destination) {
  buffer.push_back('{');
  append_key(buffer, SnapshotField::DestinationTile);
  append_integer(buffer, destination.tile);
  append_key(buffer, SnapshotField::DestinationAddress);
  append_integer(buffer, destination.address);
  buffer.push_back('}');
}

// Formats straight into the buffer: a broadcast has millions of
// destinations, and this loop is most of the generator's time.
void append_transfer(fmt::memory_buffer& buffer, const ExchangeScheduleTransfer& t) {
  using namespace std::string_view_literals;
  buffer.append("    {"sv);
  append_key(buffer, SnapshotField::Source);
  append_integer(buffer, t.source);
  append_key(buffer, SnapshotField::SourceAddresses);
  append_sequence(buffer, t.source_addresses, [&](std::uint32_t address) { append_integer(buffer, address); });
  append_key(buffer, SnapshotField::Destinations);
  append_sequence(buffer, t.destinations,
                  [&](const ExchangeScheduleDestination& destination) { append_destination(buffer, destination); });
  append_key(buffer, SnapshotField::Words);
  append_integer(buffer, t.words);
  append_key(buffer, SnapshotField::Width);
  buffer.push_back('"');
  buffer.append(width_name(t.width));
  buffer.append("\"}"sv);
}

// Formats the snapshot, handing the buffer to `flush` whenever it is full
// and once at the end; stops at the first failing flush.
template <class Flush>
bool stream_snapshot(const ExchangeScheduleSnapshot& snapshot, Flush&& flush) {
  using namespace std::string_view_literals;
  fmt::memory_buffer buffer;
  buffer.push_back('{');
  append_key(buffer, SnapshotField::SchemaVersion);
  append_integer(buffer, snapshot.schema_version);
  append_key(buffer, SnapshotField::TileCount);
  append_integer(buffer, snapshot.tile_count);
  append_key(buffer, SnapshotField::Phases);
  buffer.push_back('[');
  for (std::size_t p = 0; p < snapshot.phases.size(); ++p) {
    const auto& phase = snapshot.phases[p];
    buffer.append(p == 0 ? "\n  {"sv : ",\n  {"sv);
    append_key(buffer, SnapshotField::Phase);
    append_integer(buffer, phase.phase);
    append_key(buffer, SnapshotField::Transfers);
    buffer.push_back('[');
    for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
      buffer.append(i == 0 ? "\n"sv : ",\n"sv);
      append_transfer(buffer, phase.transfers[i]);
      if (buffer.size() >= kFlushBytes) {
        if (!flush(buffer)) return false;
        buffer.clear();
      }
    }
    buffer.append(phase.transfers.empty() ? "]}"sv : "\n  ]}"sv);
  }
  buffer.append(snapshot.phases.empty() ? "]}\n"sv : "\n]}\n"sv);
  return flush(buffer);
}

}  // namespace

std::expected<void, std::string> write_snapshot(std::FILE* file, const ExchangeScheduleSnapshot& snapshot) {
  const bool written = stream_snapshot(snapshot, [&](const fmt::memory_buffer& buffer) {
    return std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
  });
  if (!written || std::fflush(file) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::string format_snapshot(const ExchangeScheduleSnapshot& snapshot) {
  std::string text;
  stream_snapshot(snapshot, [&](const fmt::memory_buffer& buffer) {
    text.append(buffer.data(), buffer.size());
    return true;
  });
  return text;
}

}  // namespace kel_tests::gen
