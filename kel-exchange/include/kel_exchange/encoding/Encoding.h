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

/// Where a paired send may start. A paired send is two words, and a tile
/// program's start at even word positions; a record placed on its own (a
/// paired receive row's controls) has no such rule.
enum class PairAlignment : std::uint8_t { Any, EvenWord };

/// Where `append_receive_events_record` leaves a checkpoint after each group of
/// receive controls: `sender_rows` is the index of the sender row that follows
/// the run (the row count after the last row), `events_before` the number of
/// events of the schedule encoded before the run.
struct CheckpointSink {
  Chunked<Checkpoint>* checkpoints = nullptr;
  std::size_t sender_rows = 0;
  std::size_t events_before = 0;
};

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

/// Appends the receive controls `events` (sorted by cycle) issued from `cycle`
/// on, then delays up to `until`; `cycle` ends at `until`. A paired carrier
/// send starts where `alignment` says. A null `sink` keeps no checkpoints.
[[nodiscard]] std::expected<void, ExchangeError> append_receive_events_record(
    Chunked<std::uint32_t>& words, std::uint32_t& cycle, std::span<const ReceiveEvent> events,
    std::uint32_t until, PairAlignment alignment, CheckpointSink* sink);

/// Appends one sender row's payload, starting at `row.start` and ending at
/// `row.end`, with the receive controls `events` (cycles in (start, end])
/// carried by its send words.
[[nodiscard]] std::expected<void, ExchangeError> append_sender_message(Chunked<std::uint32_t>& words,
                                                                       std::uint32_t& cycle,
                                                                       const ScheduledSenderRow& row,
                                                                       std::span<const ReceiveEvent> events);

/// A sender payload part-way through being written: the items still to send,
/// the address offset of the next one, and whether the first send word is
/// out. A copy taken before an emission is all it takes to undo it.
struct PayloadProgress {
  std::uint32_t remaining = 0;
  std::uint32_t address_offset = 0;
  bool started = false;

  friend bool operator==(const PayloadProgress&, const PayloadProgress&) = default;
};

/// Appends send words for `count` payload items (the first send word from
/// `template_word` when the payload has not started, continuation words with
/// `control` otherwise), moving `payload` on. With `PairAlignment::EvenWord`
/// the word count afterwards is even, so that a paired send may follow. On
/// failure nothing changes.
[[nodiscard]] std::expected<void, ExchangeError> emit_sender_words(Chunked<std::uint32_t>& words, std::uint32_t& cycle,
                                                                   std::uint32_t template_word, std::uint8_t control,
                                                                   PayloadProgress& payload, std::uint32_t count,
                                                                   PairAlignment alignment);

/// Appends Delay words of at most 524288 cycles each for `cycles` cycles.
void append_delay_run(Chunked<std::uint32_t>& words, std::uint32_t cycles);

}  // namespace kel_exchange::encoding
