// Builds the precedence graph by sweeping each tile's accesses over the tile's
// elementary address segments; edges always point from the earlier transfer to
// the later one, so index order stays a valid topological order.
#include "kel_codegen/exchange/SchedulingProblem.h"

#include <algorithm>
#include <limits>

#include "kel_runtime/Invariant.h"

namespace kel_codegen::exchange {
namespace {

constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

// A boundary key: the address above the access's endpoint slot, so that one
// integer sort orders by address and still says which endpoint each key was.
// Ends stay below 2^35 (u32 address plus 4 * u32 words), leaving 29 bits.
constexpr unsigned kSlotBits = 29;
constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << kSlotBits) - 1;

// Scratch of the per-tile sweep, kept across tiles so that the frontiers'
// reader lists keep their capacity.
class DependencySweep {
 public:
  // `edges` receives (later, earlier) pairs; `transfer_count` bounds indices.
  DependencySweep(std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges, std::size_t transfer_count)
      : edges_(edges), last_later_(transfer_count, kUnset) {}

  // Adds the edges implied by one tile's accesses, given in (transfer index,
  // reads before writes, array order).
  void memory_dependencies(std::span<const TransferAccess> accesses) {
    const std::size_t slots = 2 * accesses.size();
    kel_runtime::expect(slots <= kSlotMask, "tile access count fits the boundary key");
    keys_.clear();
    for (std::size_t j = 0; j < accesses.size(); ++j) {
      keys_.push_back(accesses[j].start << kSlotBits | (2 * j));
      keys_.push_back(accesses[j].end << kSlotBits | (2 * j + 1));
    }
    std::sort(keys_.begin(), keys_.end());

    // Boundary positions by one scan: each distinct address is the next
    // boundary, and every endpoint learns its position on the way.
    positions_.assign(slots, kUnset);
    std::uint32_t boundaries = 0;
    std::uint64_t previous = 0;
    for (const std::uint64_t key : keys_) {
      const std::uint64_t address = key >> kSlotBits;
      if (boundaries == 0 || address != previous) ++boundaries;
      previous = address;
      positions_[key & kSlotMask] = boundaries - 1;
    }
    const std::size_t segments = boundaries == 0 ? 0 : boundaries - 1;
    if (frontiers_.size() < segments) frontiers_.resize(segments);
    for (std::size_t k = 0; k < segments; ++k) {
      frontiers_[k].last_writer.reset();
      frontiers_[k].readers.clear();
    }

    for (std::size_t j = 0; j < accesses.size(); ++j) {
      const TransferAccess& access = accesses[j];
      const std::uint32_t first = positions_[2 * j];
      const std::uint32_t last = positions_[2 * j + 1];
      kel_runtime::expect(first != kUnset, "access start is a boundary");
      kel_runtime::expect(last != kUnset, "access end is a boundary");
      const std::size_t self = access.transfer;
      for (std::size_t k = first; k < last; ++k) {
        AccessFrontier& frontier = frontiers_[k];
        if (frontier.last_writer && *frontier.last_writer != self) add(*frontier.last_writer, self);
        if (access.write) {
          for (const std::size_t reader : frontier.readers)
            if (reader != self) add(reader, self);
          frontier.readers.clear();
          frontier.last_writer = self;
        } else if (frontier.readers.empty() || frontier.readers.back() != self) {
          frontier.readers.push_back(self);
        }
      }
    }
  }

 private:
  // All edges into one transfer arise while its own accesses are swept, so
  // remembering the last later end per earlier transfer drops nearly every
  // repeat (neighbouring segments, repeated sources); the rest go at the end.
  void add(std::size_t earlier, std::size_t later) {
    if (last_later_[earlier] == later) return;
    last_later_[earlier] = static_cast<std::uint32_t>(later);
    edges_.emplace_back(static_cast<std::uint32_t>(later), static_cast<std::uint32_t>(earlier));
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges_;
  std::vector<std::uint32_t> last_later_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> positions_;
  std::vector<AccessFrontier> frontiers_;
};

// Turns per-key counts into start offsets (one extra entry for the end).
void counts_to_offsets(std::vector<std::size_t>& offsets) {
  std::size_t running = 0;
  for (std::size_t& entry : offsets) {
    const std::size_t count = entry;
    entry = running;
    running += count;
  }
}

// The byte ranges a transfer reads, as disjoint ascending intervals:
// overlapping or touching source spans are merged. The sweep sees the same
// transfers on every byte either way, so the edges are the same, but a
// transfer read once per Repeat iteration from a few places costs a few
// accesses instead of one per iteration.
class SourceIntervals {
 public:
  explicit SourceIntervals(std::span<const PendingTransfer> pending) : offsets_(pending.size() + 1, 0) {
    std::vector<std::uint32_t> sorted;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const PendingTransfer& transfer = pending[i];
      std::span<const std::uint32_t> starts(transfer.source_addresses);
      if (!std::is_sorted(starts.begin(), starts.end())) {
        sorted.assign(starts.begin(), starts.end());
        std::sort(sorted.begin(), sorted.end());
        starts = sorted;
      }
      const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(transfer.words);
      for (const std::uint32_t start : starts) {
        if (intervals_.size() > offsets_[i] && start <= intervals_.back().second)
          intervals_.back().second = std::max(intervals_.back().second, start + bytes);
        else
          intervals_.emplace_back(start, start + bytes);
      }
      offsets_[i + 1] = intervals_.size();
    }
  }

  std::span<const std::pair<std::uint64_t, std::uint64_t>> of(std::size_t transfer) const {
    return std::span(intervals_).subspan(offsets_[transfer], offsets_[transfer + 1] - offsets_[transfer]);
  }

 private:
  std::vector<std::size_t> offsets_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals_;  // [start, end)
};

constexpr const char* kTileMessage = "transfer tile is below the tile count";

// Every transfer's memory accesses grouped by tile (a counting sort): the
// source reads on the source, the write on each destination. Filling in
// transfer order keeps each tile's list in processing order.
struct TileAccesses {
  std::vector<std::size_t> offsets;  ///< per tile, then the end
  std::vector<TransferAccess> accesses;

  TileAccesses(std::span<const PendingTransfer> pending, std::uint16_t tile_count)
      : offsets(static_cast<std::size_t>(tile_count) + 1, 0) {
    const SourceIntervals reads(pending);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const PendingTransfer& transfer = pending[i];
      kel_runtime::expect(transfer.source < tile_count, kTileMessage);
      offsets[transfer.source] += reads.of(i).size();
      for (const PendingDestination& destination : transfer.destinations) {
        kel_runtime::expect(destination.tile < tile_count, kTileMessage);
        offsets[destination.tile] += 1;
      }
    }
    counts_to_offsets(offsets);
    accesses.resize(offsets.back());
    std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const PendingTransfer& transfer = pending[i];
      const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(transfer.words);
      for (const auto& [start, end] : reads.of(i)) accesses[fill[transfer.source]++] = {i, start, end, false};
      for (const PendingDestination& destination : transfer.destinations)
        accesses[fill[destination.tile]++] = {i, destination.address, destination.address + bytes, true};
    }
  }

  std::span<const TransferAccess> of(std::size_t tile) const {
    return std::span(accesses).subspan(offsets[tile], offsets[tile + 1] - offsets[tile]);
  }
};

// The (later, earlier) memory-order edges of every tile's accesses.
std::vector<std::pair<std::uint32_t, std::uint32_t>> memory_edges(std::span<const PendingTransfer> pending,
                                                                  std::uint16_t tile_count) {
  const TileAccesses accesses(pending, tile_count);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  DependencySweep sweep(edges, pending.size());
  for (std::size_t tile = 0; tile < tile_count; ++tile)
    if (const auto tile_accesses = accesses.of(tile); !tile_accesses.empty()) sweep.memory_dependencies(tile_accesses);
  return edges;
}

// Buckets the edges by their later end into `offsets`/`ids`, then sorts and
// deduplicates each (short) bucket in place; this equals walking the ordered
// edge set.
void bucket_predecessors(std::span<const std::pair<std::uint32_t, std::uint32_t>> edges, std::size_t n,
                         std::vector<std::size_t>& offsets, std::vector<std::size_t>& ids) {
  offsets.assign(n + 1, 0);
  for (const auto& [later, earlier] : edges) ++offsets[later];
  counts_to_offsets(offsets);
  ids.resize(edges.size());
  {
    std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
    for (const auto& [later, earlier] : edges) ids[fill[later]++] = earlier;
  }
  std::size_t kept = 0;
  for (std::size_t b = 0; b < n; ++b) {
    const auto first = ids.begin() + static_cast<std::ptrdiff_t>(offsets[b]);
    const auto last = ids.begin() + static_cast<std::ptrdiff_t>(offsets[b + 1]);
    std::sort(first, last);
    const auto unique_end = std::unique(first, last);
    offsets[b] = kept;
    kept = static_cast<std::size_t>(std::copy(first, unique_end, ids.begin() + static_cast<std::ptrdiff_t>(kept)) -
                                    ids.begin());
  }
  offsets[n] = kept;
  ids.resize(kept);
}

// The transpose of the predecessor rows. Transposing in ascending order of
// the later end keeps successor rows ascending.
void transpose_predecessors(std::span<const std::size_t> predecessor_offsets,
                            std::span<const std::size_t> predecessor_ids, std::vector<std::size_t>& offsets,
                            std::vector<std::size_t>& ids) {
  const std::size_t n = predecessor_offsets.size() - 1;
  offsets.assign(n + 1, 0);
  for (const std::size_t earlier : predecessor_ids) ++offsets[earlier];
  counts_to_offsets(offsets);
  ids.resize(predecessor_ids.size());
  std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t k = predecessor_offsets[b]; k < predecessor_offsets[b + 1]; ++k)
      ids[fill[predecessor_ids[k]]++] = b;
}

// Per tile, the payload cycles of every transfer it takes part in.
std::vector<std::uint64_t> work_per_tile(std::span<const PendingTransfer> pending, std::uint16_t tile_count) {
  std::vector<std::uint64_t> work(tile_count, 0);
  for (const PendingTransfer& transfer : pending) {
    const std::uint64_t cycles = transfer.payload_cycles().value_or(transfer.words);
    for (const std::uint16_t tile : transfer.tiles()) {
      kel_runtime::expect(tile < tile_count, kTileMessage);
      work[tile] += cycles;
    }
  }
  return work;
}

}  // namespace

SchedulingProblem SchedulingProblem::create(std::span<const PendingTransfer> pending, std::uint16_t tile_count) {
  kel_runtime::expect(pending.size() <= std::numeric_limits<std::uint32_t>::max(), "transfer index fits in 32 bits");
  SchedulingProblem problem;
  problem.pending_ = pending;
  problem.tile_count_ = tile_count;
  bucket_predecessors(memory_edges(pending, tile_count), pending.size(), problem.predecessor_offsets_,
                      problem.predecessor_ids_);
  transpose_predecessors(problem.predecessor_offsets_, problem.predecessor_ids_, problem.successor_offsets_,
                         problem.successor_ids_);
  problem.tile_work_ = work_per_tile(pending, tile_count);
  return problem;
}

}  // namespace kel_codegen::exchange
