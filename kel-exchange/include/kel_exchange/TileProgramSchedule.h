// One tile's exchange program before encoding: sender rows ordered by start
// and non-overlapping, receive events ordered by cycle, and the program's
// length in cycles. The encoding is cached once per version and shared by
// clones; an edited version keeps the encoding it came from as its base.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "kel_exchange/Chunked.h"
#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/ReceiveEvent.h"
#include "kel_exchange/ScheduledSenderRow.h"
#include "kel_exchange/encoding/EncodedSchedule.h"

namespace kel_exchange {

/// What the tile's last receive stream left behind.
struct ReceiveState {
  std::optional<std::uint32_t> format;      ///< paired format value of the last stream
  std::optional<std::uint32_t> format_end;  ///< absolute cycle of its format end event
  std::optional<std::uint32_t> next_address;
  std::uint32_t source_end = 0;
  std::uint32_t payload_end = 0;
  bool paired = false;

  friend bool operator==(const ReceiveState&, const ReceiveState&) = default;
};

// Every edit goes through the schedule's own methods, which keep its encoding
// resumable: before the first change the cached encoding becomes the base to
// resume from, and a change at index k leaves that base valid only for the
// rows or events before k.
class TileProgramSchedule {
 public:
  TileProgramSchedule() = default;
  /// A schedule of `rows` and `events`, `event_horizon` cycles long, with
  /// nothing encoded and nothing to resume from.
  TileProgramSchedule(Chunked<ScheduledSenderRow> rows, Chunked<ReceiveEvent> events, std::uint32_t event_horizon)
      : sender_rows_(std::move(rows)), receive_events_(std::move(events)), event_horizon_(event_horizon) {}

  const Chunked<ScheduledSenderRow>& sender_rows() const { return sender_rows_; }
  const Chunked<ReceiveEvent>& receive_events() const { return receive_events_; }
  /// What the next encoding resumes from, if anything.
  const std::optional<EncodingBase>& base() const { return base_; }
  const std::optional<ReceiveState>& receive_state() const { return receive_state_; }
  /// The tile may not start a send before this cycle.
  std::uint32_t ready_cycle() const { return ready_cycle_; }
  /// Last cycle at which any exchange activity of the tile ends; the
  /// program's length in cycles.
  std::uint32_t event_horizon() const { return event_horizon_; }

  void insert_sender_row(std::size_t index, const ScheduledSenderRow& row) {
    begin_change();
    lower_sender_prefix(index);
    sender_rows_.insert(index, row);
  }
  void insert_receive_event(std::size_t index, const ReceiveEvent& event) {
    begin_change();
    receive_events_.insert(index, event);
    lower_receive_prefix(index);
  }
  void remove_receive_event(std::size_t index) {
    begin_change();
    receive_events_.remove(index);
    lower_receive_prefix(index);
  }
  /// Makes the program at least `cycle` cycles long.
  void extend_to(std::uint32_t cycle) {
    begin_change();
    event_horizon_ = std::max(event_horizon_, cycle);
  }
  /// Keeps the tile from starting a send before `cycle`, and the program at
  /// least that long.
  void hold_until(std::uint32_t cycle) {
    begin_change();
    ready_cycle_ = std::max(ready_cycle_, cycle);
    event_horizon_ = std::max(event_horizon_, cycle);
  }
  /// The encoding does not read the receive state, so this keeps the cache.
  void set_receive_state(const ReceiveState& state) { receive_state_ = state; }
  /// Becomes `from`'s rows from `row_cut` on and events from `event_cut` on,
  /// with its receive state and cycles, keeping this schedule's storage. Its
  /// base holds no encoding, only how much of this tail later edits leave.
  void assign_tail(const TileProgramSchedule& from, std::size_t row_cut, std::size_t event_cut);

  /// The encoding of this version, built on the first successful call and
  /// returned from the cache afterwards. A failure caches nothing.
  [[nodiscard]] std::expected<const EncodedSchedule*, ExchangeError> encoded();
  /// This version's encoding: the cached one, or else one built over
  /// `scratch` (keeping its storage) and not cached, for a caller that reads
  /// it once.
  [[nodiscard]] std::expected<const EncodedSchedule*, ExchangeError> encoded_once(EncodedSchedule& scratch) const;
  /// The cached encoding, or null before the first successful `encoded`.
  const std::shared_ptr<const EncodedSchedule>& cached_encoding() const { return encoded_; }
  /// Caches as this version's encoding the base's first `kept_checkpoints`
  /// checkpoints and `kept_words` words followed by `checkpoints` and `words`,
  /// and lets the base go; the base's storage is reused when nothing else
  /// holds it. The caller vouches that this is the schedule's encoding.
  void splice_encoding(std::size_t kept_checkpoints, std::size_t kept_words, std::span<const Checkpoint> checkpoints,
                       std::span<const std::uint32_t> words);
  /// Lets go of the cached encoding and the base; the next encoding starts
  /// from the beginning.
  void drop_encoding() {
    encoded_.reset();
    base_.reset();
  }
  /// Back to the schedule of a tile that takes no part, keeping the storage
  /// of the row and event lists for the next schedule built here.
  void clear();

 private:
  /// Encodes this version over `out`, resuming from the base when it can.
  [[nodiscard]] std::expected<void, ExchangeError> encode_into(EncodedSchedule& out) const;
  void begin_change() {
    if (encoded_) {
      base_ = EncodingBase{std::move(encoded_), sender_rows_.len(), receive_events_.len()};
      encoded_.reset();
    }
  }
  void lower_sender_prefix(std::size_t index) {
    if (base_) base_->sender_prefix = std::min(base_->sender_prefix, index);
  }
  void lower_receive_prefix(std::size_t index) {
    if (base_) base_->receive_prefix = std::min(base_->receive_prefix, index);
  }

  Chunked<ScheduledSenderRow> sender_rows_;
  Chunked<ReceiveEvent> receive_events_;
  std::optional<EncodingBase> base_;
  std::optional<ReceiveState> receive_state_;
  std::uint32_t ready_cycle_ = 0;
  std::uint32_t event_horizon_ = 0;
  std::shared_ptr<const EncodedSchedule> encoded_;
};

}  // namespace kel_exchange
