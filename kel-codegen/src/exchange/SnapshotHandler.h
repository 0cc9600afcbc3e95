// The careful snapshot reader's SAX handler: an explicit state machine (a
// fixed stack of frames plus a counter for skipped values), so nesting never
// recurses; it copies no key text and allocates only the records themselves.
#pragma once

#include <fmt/format.h>
#include <rapidjson/rapidjson.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "exchange/SnapshotSchema.h"
#include "exchange/TrackedStream.h"
#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_runtime/Invariant.h"

namespace kel_codegen::exchange::snapshot_reading {

enum class FrameKind : std::uint8_t {
  Object,       // a record written as an object
  Array,        // a record written as an array of its field values
  Seq,          // an array field
  WidthObject,  // the one-key object form of ExchangeItemWidth
};

struct Frame {
  FrameKind kind;
  SnapshotRecord record;
  Slot slot;              // Object/WidthObject: the pending value; Seq: the element
  std::size_t count = 0;  // Array: values seen; WidthObject: keys seen
  std::uint8_t seen = 0;  // Object: the bits of the fields seen
};

// Records snapshot fields from SAX events. Each event returns false after
// recording the first error; the reader then stops.
class SnapshotHandler {
 public:
  SnapshotHandler(const TrackedStream& stream, std::size_t max_depth) : stream_(stream), max_depth_(max_depth) {}

  bool Null() {
    bracket_ = false;
    if (skip_depth_ > 0) return true;
    const Slot slot = next_slot();
    if (slot == Slot::Skip || slot == Slot::WidthUnit) return true;
    return slot != Slot::None && invalid_type("null", slot);
  }
  bool Bool(bool value) {
    bracket_ = false;
    if (skip_depth_ > 0) return true;
    const Slot slot = next_slot();
    if (slot == Slot::Skip) return true;
    return slot != Slot::None && invalid_type(fmt::format("boolean `{}`", value), slot);
  }
  // Numbers arrive as raw text only.
  bool Int(int) { return unexpected_event(); }
  bool Uint(unsigned) { return unexpected_event(); }
  bool Int64(std::int64_t) { return unexpected_event(); }
  bool Uint64(std::uint64_t) { return unexpected_event(); }
  bool Double(double) { return unexpected_event(); }

  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    bracket_ = false;
    if (skip_depth_ > 0) return true;
    const std::string_view raw(text, length);
    switch (const Slot slot = next_slot()) {
      case Slot::SchemaVersion:
        return read_uint(raw, slot, snapshot_.schema_version);
      case Slot::TileCount:
        return read_uint(raw, slot, snapshot_.tile_count);
      case Slot::PhaseId:
        return read_uint(raw, slot, problem_->phase);
      case Slot::Source:
        return read_uint(raw, slot, transfer_->source);
      case Slot::SourceAddress: {
        std::uint32_t address = 0;
        if (!read_uint(raw, slot, address)) return false;
        transfer_->source_addresses.push_back(address);
        return true;
      }
      case Slot::Words:
        return read_uint(raw, slot, transfer_->words);
      case Slot::DestinationTile:
        return read_uint(raw, slot, destination_->tile);
      case Slot::DestinationAddress:
        return read_uint(raw, slot, destination_->address);
      case Slot::Skip:
        return true;
      case Slot::None:
        return false;
      default:
        return invalid_type(describe_number(raw), slot);
    }
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    bracket_ = false;
    if (skip_depth_ > 0) return true;
    const std::string_view value(text, length);
    const Slot slot = next_slot();
    if (slot == Slot::Skip) return true;
    if (slot == Slot::Width) {
      const auto width = width_named(value);
      if (!width) return unknown_variant(value);
      transfer_->width = *width;
      return true;
    }
    return slot != Slot::None && invalid_type(fmt::format("string \"{}\"", shown(value)), slot);
  }

  bool StartObject() {
    bracket_ = true;
    if (skip_depth_ > 0) return enter_skipped();
    const Slot slot = next_slot();
    if (slot == Slot::None) return false;
    if (slot == Slot::Skip) return enter_skipped();
    if (const auto record = record_slot(slot)) return open_record(*record, slot, FrameKind::Object);
    if (slot == Slot::Width) return push({FrameKind::WidthObject, SnapshotRecord::Transfer, Slot::None});
    return invalid_type("map", slot);
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    bracket_ = false;
    if (skip_depth_ > 0) return true;
    const std::string_view key(text, length);
    Frame& frame = top();
    if (frame.kind == FrameKind::WidthObject) {
      if (frame.count++ > 0) return fail("invalid type: map with more than one key, expected enum ExchangeItemWidth");
      const auto width = width_named(key);
      if (!width) return unknown_variant(key);
      transfer_->width = *width;
      frame.slot = Slot::WidthUnit;
      return true;
    }
    const auto field = field_named(frame.record, key);
    if (!field) {
      frame.slot = Slot::Skip;
      return true;
    }
    const auto bit = static_cast<std::uint8_t>(field_bit(*field));
    if (frame.seen & bit) return fail(fmt::format("duplicate field `{}`", snapshot_key(*field)));
    frame.seen |= bit;
    frame.slot = slot_of(*field);
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    bracket_ = true;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame& frame = top();
    if (frame.kind == FrameKind::WidthObject) {
      if (frame.count == 0) return fail("invalid type: empty map, expected enum ExchangeItemWidth");
    } else {
      if (frame.seen != required_fields(frame.record)) return missing_field(frame);
      close_record(frame.record);
    }
    --depth_;
    return true;
  }

  bool StartArray() {
    bracket_ = true;
    if (skip_depth_ > 0) return enter_skipped();
    const Slot slot = next_slot();
    if (slot == Slot::None) return false;
    if (slot == Slot::Skip) return enter_skipped();
    if (const auto record = record_slot(slot)) return open_record(*record, slot, FrameKind::Array);
    if (const Slot element = element_slot(slot); element != Slot::None)
      return push({FrameKind::Seq, SnapshotRecord::Snapshot, element});
    return invalid_type("sequence", slot);
  }

  bool EndArray(rapidjson::SizeType) {
    bracket_ = true;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame& frame = top();
    if (frame.kind == FrameKind::Array) {
      if (frame.count != field_count(frame.record))
        return fail(fmt::format("invalid length {}, expected struct {} with {} elements", frame.count,
                                record_name(frame.record), field_count(frame.record)));
      close_record(frame.record);
    }
    --depth_;
    return true;
  }

  bool failed() const { return error_end_.has_value(); }
  const std::string& message() const { return message_; }
  /// Bytes of input up to and including the one at which the error arose.
  std::size_t error_end() const { return *error_end_; }
  ExchangeScheduleSnapshot take_snapshot() { return std::move(snapshot_); }

 private:
  // Validation rejects a snapshot at its first repeated phase id, so the
  // phases after that one are read for their syntax only and not kept: a file
  // of repeated phases costs no memory beyond its first repeat.
  void close_record(SnapshotRecord record) {
    if (record != SnapshotRecord::Problem || discarding_) return;
    discarding_ = !phase_ids_.insert(problem_->phase).second;
  }

  Frame& top() {
    kel_runtime::expect(depth_ > 0, "snapshot reader frame stack is not empty");
    return frames_[depth_ - 1];
  }

  // The slot of the value that starts now; Slot::None after an error.
  Slot next_slot() {
    if (depth_ == 0) return Slot::Snapshot;
    Frame& frame = frames_[depth_ - 1];
    if (frame.kind != FrameKind::Array) return frame.slot;
    // Surplus elements are skipped and counted for the length error at the end.
    const Slot slot =
        frame.count < field_count(frame.record) ? slot_of(field_at(frame.record, frame.count)) : Slot::Skip;
    ++frame.count;
    return slot;
  }

  bool open_record(SnapshotRecord record, Slot slot, FrameKind kind) {
    if (!room_for_one_more()) return false;
    switch (slot) {
      case Slot::Problem:
        if (discarding_) {
          discarded_.transfers.clear();
          problem_ = &discarded_;
        } else {
          problem_ = &snapshot_.phases.emplace_back();
        }
        break;
      case Slot::Transfer:
        transfer_ = &problem_->transfers.emplace_back();
        break;
      case Slot::Destination:
        destination_ = &transfer_->destinations.emplace_back();
        break;
      default:
        break;
    }
    return push({kind, record, Slot::None});
  }

  bool push(const Frame& frame) {
    if (!room_for_one_more()) return false;
    kel_runtime::expect(depth_ < frames_.size(), "snapshot records nest at most seven deep");
    frames_[depth_++] = frame;
    return true;
  }

  bool enter_skipped() {
    if (!room_for_one_more()) return false;
    ++skip_depth_;
    return true;
  }

  bool room_for_one_more() {
    if (depth_ + skip_depth_ < max_depth_) return true;
    return fail("recursion limit exceeded");
  }

  template <class T>
  bool read_uint(std::string_view raw, Slot slot, T& out) {
    if (raw.find_first_of(".eE") != std::string_view::npos) return invalid_type(describe_number(raw), slot);
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), out);
    if (raw.front() == '-' || ec != std::errc() || end != raw.data() + raw.size())
      return fail(fmt::format("invalid value: integer `{}`, expected {}", shown(raw), expectation(slot)));
    return true;
  }

  static std::string describe_number(std::string_view raw) {
    const bool fractional = raw.find_first_of(".eE") != std::string_view::npos;
    return fmt::format("{} `{}`", fractional ? "floating point" : "integer", shown(raw));
  }

  bool invalid_type(std::string_view what, Slot slot) {
    return fail(fmt::format("invalid type: {}, expected {}", what, expectation(slot)));
  }

  // Names the first field in declared order that the object lacks.
  bool missing_field(const Frame& frame) {
    std::size_t position = 0;
    while (frame.seen & field_bit(field_at(frame.record, position))) ++position;
    return fail(fmt::format("missing field `{}`", snapshot_key(field_at(frame.record, position))));
  }

  bool unknown_variant(std::string_view name) {
    return fail(fmt::format("unknown variant `{}`, expected `{}` or `{}`", shown(name), kExchangeItemWidthNames[0],
                            kExchangeItemWidthNames[1]));
  }

  bool unexpected_event() {
    bracket_ = false;
    return fail("unexpected numeric event");
  }

  bool fail(std::string message) {
    message_ = std::move(message);
    // The iterative reader reports brackets before consuming them.
    error_end_ = stream_.Tell() + (bracket_ ? 1 : 0);
    return false;
  }

  const TrackedStream& stream_;
  std::size_t max_depth_;
  ExchangeScheduleSnapshot snapshot_;
  ExchangeScheduleProblem* problem_ = nullptr;
  std::unordered_set<std::uint32_t> phase_ids_;  // membership only
  bool discarding_ = false;
  ExchangeScheduleProblem discarded_;  // where phases after the first repeat go
  ExchangeScheduleTransfer* transfer_ = nullptr;
  ExchangeScheduleDestination* destination_ = nullptr;
  std::array<Frame, 8> frames_{};
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  bool bracket_ = false;
  std::string message_;
  std::optional<std::size_t> error_end_;
};

}  // namespace kel_codegen::exchange::snapshot_reading
