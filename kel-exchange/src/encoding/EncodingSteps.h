// The encoder's steps below a whole program: a run of receive controls, one
// sender row's payload, and a slice of its send words. For the package's own
// sources (a route's receive runs) and the encoder's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "kel_exchange/Chunked.h"
#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/InstructionWord.h"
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

/// Appends the receive controls `events` (sorted by cycle) issued from `cycle`
/// on, then delays up to `until`; `cycle` ends at `until`. A paired carrier
/// send starts where `alignment` says. A null `sink` keeps no checkpoints.
[[nodiscard]] std::expected<void, ExchangeError> append_receive_events_record(
    Chunked<std::uint32_t>& words, std::uint32_t& cycle, std::span<const ReceiveEvent> events,
    std::uint32_t until, PairAlignment alignment, CheckpointSink* sink);

/// A record written in place into at most `kRowWords` words. Words past that
/// are counted but not stored, so that a caller rejects the record by its
/// length without anything allocated.
struct RowWords {
  ExchangeRow words{};
  std::size_t count = 0;

  void push(std::uint32_t word) {
    if (count < words.size()) words[count] = word;
    ++count;
  }
  [[nodiscard]] std::size_t len() const { return count; }
  void truncate(std::size_t n) { count = n; }
};

/// As `append_receive_events_record` without checkpoints, into `words`.
[[nodiscard]] std::expected<void, ExchangeError> append_receive_events_record(RowWords& words, std::uint32_t& cycle,
                                                                              std::span<const ReceiveEvent> events,
                                                                              std::uint32_t until,
                                                                              PairAlignment alignment);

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

}  // namespace kel_exchange::encoding
