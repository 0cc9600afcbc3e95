// One tile's exchange program before encoding: sender rows ordered by start
// and non-overlapping, receive events ordered by cycle, and the program's
// length in cycles. The encoding is cached once per version and shared by
// clones; an edited version keeps the encoding it came from as its base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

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

class TileProgramSchedule {
 public:
  Chunked<ScheduledSenderRow> sender_rows;
  Chunked<ReceiveEvent> receive_events;
  std::optional<EncodingBase> base;
  std::optional<ReceiveState> receive_state;
  /// The tile may not start a send before this cycle.
  std::uint32_t ready_cycle = 0;
  /// Last cycle at which any exchange activity of the tile ends; the
  /// program's length in cycles.
  std::uint32_t event_horizon = 0;

  /// The encoding of this version, built on the first successful call and
  /// returned from the cache afterwards. A failure caches nothing.
  [[nodiscard]] std::expected<const EncodedSchedule*, ExchangeError> encoded() const;
  /// This version's encoding: the cached one, or else one built over
  /// `scratch` (keeping its storage) and not cached, for a caller that reads
  /// it once.
  [[nodiscard]] std::expected<const EncodedSchedule*, ExchangeError> encoded_once(EncodedSchedule& scratch) const;
  /// The cached encoding, or null before the first successful `encoded`.
  const std::shared_ptr<const EncodedSchedule>& cached_encoding() const { return encoded_; }
  /// Forgets the cached encoding; call after editing the schedule.
  void clear_encoding() { encoded_.reset(); }
  /// Caches as this version's encoding the base's first `kept_checkpoints`
  /// checkpoints and `kept_words` words followed by `checkpoints` and `words`,
  /// and lets the base go; the base's storage is reused when nothing else
  /// holds it. The caller vouches that this is the schedule's encoding.
  void splice_encoding(std::size_t kept_checkpoints, std::size_t kept_words, std::span<const Checkpoint> checkpoints,
                       std::span<const std::uint32_t> words);
  /// Back to the schedule of a tile that takes no part, keeping the storage
  /// of the row and event lists for the next schedule built here.
  void clear();

 private:
  mutable std::shared_ptr<const EncodedSchedule> encoded_;
};

}  // namespace kel_exchange
