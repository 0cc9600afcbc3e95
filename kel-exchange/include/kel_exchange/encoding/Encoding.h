// Turns a tile's sender rows and receive events into its instruction words,
// leaving checkpoints from which a later version of the schedule that shares a
// prefix resumes. Every failure is an `ExchangeError::Schedule`; a failed call
// leaves the words, the cycle and the other updated arguments as they were.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>
#include <span>

#include "kel_exchange/Chunked.h"
#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/ReceiveEvent.h"
#include "kel_exchange/ScheduledSenderRow.h"
#include "kel_exchange/encoding/EncodedSchedule.h"

namespace kel_exchange::encoding {

/// Encodes the whole program of one tile: `horizon` cycles long, ending with
/// the return word. With a base, resumes from the last of the base's
/// checkpoints that the shared prefix still covers; the result is the same as
/// without a base.
[[nodiscard]] std::expected<EncodedSchedule, ExchangeError> build_scheduled_program(
    const Chunked<ScheduledSenderRow>& sender_rows, const Chunked<ReceiveEvent>& receive_events,
    std::uint32_t horizon, const EncodingBase* base);
/// As `build_scheduled_program`, writing over `out` and keeping its storage;
/// on failure `out` holds no program.
[[nodiscard]] std::expected<void, ExchangeError> build_scheduled_program_into(
    const Chunked<ScheduledSenderRow>& sender_rows, const Chunked<ReceiveEvent>& receive_events,
    std::uint32_t horizon, const EncodingBase* base, EncodedSchedule& out);

/// A schedule's list as an edit leaves it: the first `cut` elements of `head`
/// followed by `tail`, without copying either.
template <class T>
struct SplitSequence {
  const Chunked<T>& head;
  std::size_t cut = 0;
  const Chunked<T>& tail;

  std::size_t len() const { return cut + tail.len(); }
  const T& operator[](std::size_t i) const { return i < cut ? head[i] : tail[i - cut]; }
  /// Writes elements `from` on over `out`.
  void copy_from(std::size_t from, std::vector<T>& out) const {
    out.clear();
    for (std::size_t i = from; i < cut; ++i) out.push_back(head[i]);
    for (std::size_t i = std::max(from, cut) - cut; i < tail.len(); ++i) out.push_back(tail[i]);
  }
};

/// What `build_program_tail` writes, and the storage it reuses.
struct ProgramTail {
  std::vector<ScheduledSenderRow> rows;  ///< the schedule's rows from the checkpoint on
  std::vector<ReceiveEvent> events;      ///< and its events
  EncodedSchedule encoded;
};

/// Index of the checkpoint of `base` from which `build_scheduled_program`
/// would resume for the schedule of `rows` and `events`, if any.
[[nodiscard]] std::optional<std::size_t> resume_checkpoint(const EncodingBase& base,
                                                           const SplitSequence<ScheduledSenderRow>& rows,
                                                           const SplitSequence<ReceiveEvent>& events,
                                                           std::uint32_t horizon);

/// The rest of the program of `sender_rows` and `receive_events` from
/// checkpoint `from` of an earlier encoding on, where both versions agree up
/// to that checkpoint. Writes over `out` the words that follow the
/// checkpoint's words, led by one stand-in word when their count is odd (the
/// value returned, 0 or 1, so that word positions keep their parity), and
/// the checkpoints that follow it, counted as in the whole program: what
/// `build_scheduled_program` would give after that checkpoint. Both go to
/// `out.encoded`.
[[nodiscard]] std::expected<std::uint32_t, ExchangeError> build_program_tail(
    const SplitSequence<ScheduledSenderRow>& sender_rows, const SplitSequence<ReceiveEvent>& receive_events,
    std::uint32_t horizon, const Checkpoint& from, ProgramTail& out);

}  // namespace kel_exchange::encoding
