// An encoded tile program and the checkpoints from which the encoding of a
// later version that shares a prefix resumes. Invariants: `words` ends with
// the return word; checkpoints are in program order, so their row, event and
// word counts only grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kel_exchange/Chunked.h"

namespace kel_exchange {

/// Most sender rows a checkpoint can count: the row count shares its word
/// with `after_pair`.
inline constexpr std::uint32_t kMaxCheckpointSenderRows = (std::uint32_t{1} << 31) - 1;

/// A point at which encoding may resume.
struct Checkpoint {
  /// The cycle bound that limited the paired send before this point;
  /// meaningful only when `after_pair` is 1.
  std::uint32_t limit = 0;
  /// 1 when this follows a paired send emitted for two coincident receive
  /// events, whose length depended on `limit`.
  std::uint32_t after_pair : 1 = 0;
  // Counts of one tile's program, whose every word, row and event takes a
  // cycle of its 32-bit length, so 32 bits hold them; the rows, one per
  // transfer the tile sends, leave a bit for `after_pair`. A tile keeps a
  // checkpoint per receive group: they are most of a broadcast's encodings.
  std::uint32_t sender_rows : 31 = 0;  ///< sender rows fully encoded before this point
  std::uint32_t receive_events = 0;    ///< receive events encoded before this point
  std::uint32_t word_count = 0;        ///< words before this point
  std::uint32_t cycle = 0;             ///< current cycle at this point

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

static_assert(sizeof(Checkpoint) == 20);

/// An encoded tile program; `words` always ends with the return word.
struct EncodedSchedule {
  Chunked<Checkpoint> checkpoints;
  Chunked<std::uint32_t> words;
};

/// The encoding of an earlier version of a schedule, and how many leading
/// sender rows and receive events both versions share.
struct EncodingBase {
  std::shared_ptr<const EncodedSchedule> encoded;
  std::size_t sender_prefix = 0;
  std::size_t receive_prefix = 0;
};

}  // namespace kel_exchange
