// Sizing a schedule's memory histories on one block.
#include "exchange/hazards/TileMemoryTable.h"

#include <algorithm>
#include <cstddef>

#include "kel_runtime/Invariant.h"

namespace kel_codegen::exchange::hazards {

namespace {

// An interval costs its key and its entry; each of a tile's four arrays (keys
// and intervals of its reads and of its writes) may start after some padding.
constexpr std::size_t kIntervalBytes = sizeof(std::uint64_t) + sizeof(Interval);
constexpr std::size_t kTilePadding = 4 * alignof(std::max_align_t);

}  // namespace

void TileMemoryTable::reset(std::span<const std::uint32_t> reads, std::span<const std::uint32_t> writes) {
  kel_runtime::expect(reads.size() == writes.size(), "a tile memory table counts reads and writes per tile");
  if (tiles_.size() != reads.size() || arena_ == nullptr) {
    std::size_t bytes = 0;
    for (std::size_t t = 0; t < reads.size(); ++t)
      bytes += (std::size_t{reads[t]} + writes[t]) * kIntervalBytes + kTilePadding;
    tiles_.clear();
    arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>(std::max<std::size_t>(bytes, 1));
    tiles_.reserve(reads.size());
    for (std::size_t t = 0; t < reads.size(); ++t)
      tiles_.push_back(TileMemorySchedule{MemoryHistory(arena_.get()), MemoryHistory(arena_.get())});
  } else {
    clear();
  }
  // A history that already has the room keeps it; one that lacks it grows
  // from the block, which hands out more when it runs short.
  for (std::size_t t = 0; t < reads.size(); ++t) {
    if (reads[t] > 0) tiles_[t].reads.reserve(reads[t]);
    if (writes[t] > 0) tiles_[t].writes.reserve(writes[t]);
  }
}

void TileMemoryTable::clear() {
  for (TileMemorySchedule& tile : tiles_) {
    tile.reads.clear();
    tile.writes.clear();
  }
}

}  // namespace kel_codegen::exchange::hazards
