// The priority of one ready transfer in the critical-neighbourhood repair, as
// a record with its comparison and packed into the repair queue's key, and the
// static key that orders a group's ready transfers. The priority order is
// total: it ends on the transfer index, and indices are distinct.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kel_runtime/Invariant.h"

namespace kel_codegen::exchange::order {

struct RepairState;

/// Which repair runs: the local one ranks first by block of the current order
/// and always finishes; the broader one ranks first by estimated start and
/// gives up past its visit budget.
enum class RepairMode : std::uint8_t { Broader, Local };

struct RepairReady {
  std::size_t local_block = 0;           ///< the block in local mode; 0 in broader mode
  std::uint32_t earliest_start = 0;      ///< latest availability among the transfer's tiles
  std::size_t block = 0;                 ///< position in the current order / block size
  std::size_t stream_continuations = 0;  ///< destinations written at their tile's expected next address
  bool in_neighborhood = false;          ///< near the current critical path on some tile
  std::uint64_t endpoint_work = 0;       ///< remaining work of the transfer's tiles
  std::size_t position = 0;              ///< position in the current order
  std::size_t transfer_index = 0;

  friend bool operator==(const RepairReady&, const RepairReady&) = default;
};

/// True when `a` is served before `b`: smaller local block, then earlier
/// start, smaller block, more stream continuations, in the neighbourhood,
/// more endpoint work, smaller position, smaller transfer index. Inline:
/// the repair's queue compares records constantly.
inline bool has_priority_over(const RepairReady& a, const RepairReady& b) {
  if (a.local_block != b.local_block) return a.local_block < b.local_block;
  if (a.earliest_start != b.earliest_start) return a.earliest_start < b.earliest_start;
  if (a.block != b.block) return a.block < b.block;
  if (a.stream_continuations != b.stream_continuations) return a.stream_continuations > b.stream_continuations;
  if (a.in_neighborhood != b.in_neighborhood) return a.in_neighborhood;
  if (a.endpoint_work != b.endpoint_work) return a.endpoint_work > b.endpoint_work;
  if (a.position != b.position) return a.position < b.position;
  return a.transfer_index < b.transfer_index;
}

// A queue entry packs a record and its group's generation into four words
// whose lexicographic order is the pop order: `has_priority_over`'s ladder
// (the complements put more stream continuations, the neighbourhood and more
// endpoint work first), then the larger generation. Positions are one-to-one
// with transfers, so the position stands for the transfer index and its group
// (which ranked after it and could only tie with itself); packing stays
// one-to-one, equal words mean an equal record, and the small entry keeps the
// queue's moves and memory low.
struct RepairQueueEntry {
  std::array<std::uint64_t, 4> key{};

  std::uint64_t start() const { return key[0]; }
  bool ahead_of(const RepairQueueEntry& other) const {
    if (key[0] != other.key[0]) return key[0] < other.key[0];
    return ahead_within_start(other);
  }
  bool ahead_within_start(const RepairQueueEntry& other) const {
    for (std::size_t i = 1; i < key.size(); ++i)
      if (key[i] != other.key[i]) return key[i] < other.key[i];
    return false;
  }
  /// Whether both entries hold the same record: all but the generation agree.
  bool same_record(const RepairQueueEntry& other) const {
    return key[0] == other.key[0] && key[1] == other.key[1] && key[2] == other.key[2] &&
           position() == other.position();
  }
  std::size_t position() const { return key[3] >> 32; }
  std::uint64_t generation() const { return kLow - (key[3] & kLow); }

  static constexpr std::uint64_t kLow = 0xFFFFFFFFu;
};

static_assert(sizeof(RepairQueueEntry) == 32);

/// The queue entry of record `r` offered at `generation`; blocks, positions
/// and the generation fit 32 bits, stream continuations 31.
inline RepairQueueEntry repair_queue_entry(const RepairReady& r, std::uint64_t generation) {
  kel_runtime::expect(r.local_block <= RepairQueueEntry::kLow && r.block <= RepairQueueEntry::kLow &&
                          r.position <= RepairQueueEntry::kLow && r.stream_continuations < (std::uint64_t{1} << 31) &&
                          generation <= RepairQueueEntry::kLow,
                      "repair record fits the queue key");
  const std::uint64_t streams = (std::uint64_t{1} << 31) - 1 - r.stream_continuations;
  return RepairQueueEntry{{(std::uint64_t{r.local_block} << 32) | r.earliest_start,
                           (std::uint64_t{r.block} << 32) | (streams << 1) | (r.in_neighborhood ? 0u : 1u),
                           ~r.endpoint_work,
                           (std::uint64_t{r.position} << 32) | (RepairQueueEntry::kLow - generation)}};
}

/// The full priority of `transfer` under the state's current tile model, with
/// `local_block` = `block` (broader mode zeroes it).
RepairReady repair_ready(std::size_t transfer, const RepairState& state);

/// The fields of `transfer`'s priority that stay fixed during one repair
/// (`local_block` = `block`, neighbourhood flag, position, index); the
/// time-dependent fields are 0. Orders the ready transfers within a group.
RepairReady static_repair_key(std::size_t transfer, const RepairState& state);

}  // namespace kel_codegen::exchange::order
