// Every tile's memory histories of one schedule, their intervals allocated
// from one block sized to what the phase can record: making room for a
// schedule then costs one allocation, not four per tile. Invariant: the
// histories are destroyed before the block they allocate from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "kel_codegen/exchange/hazards/MemoryHistory.h"

namespace kel_codegen::exchange::hazards {

class TileMemoryTable {
 public:
  TileMemoryTable() = default;
  TileMemoryTable(TileMemoryTable&& other) noexcept = default;
  /// Swaps, so that the replaced histories go before their block.
  TileMemoryTable& operator=(TileMemoryTable&& other) noexcept {
    TileMemoryTable(std::move(other)).swap(*this);
    return *this;
  }
  void swap(TileMemoryTable& other) noexcept {
    arena_.swap(other.arena_);
    tiles_.swap(other.tiles_);
  }

  /// Empty histories for one tile per entry of `reads` and `writes` (which
  /// have equal sizes), each with room for the counted intervals. Storage
  /// already made for as many tiles is kept.
  void reset(std::span<const std::uint32_t> reads, std::span<const std::uint32_t> writes);
  /// Forgets every interval, keeping the room made for them.
  void clear();

  std::size_t size() const { return tiles_.size(); }
  bool empty() const { return tiles_.empty(); }
  TileMemorySchedule& operator[](std::size_t tile) { return tiles_[tile]; }
  const TileMemorySchedule& operator[](std::size_t tile) const { return tiles_[tile]; }
  std::span<TileMemorySchedule> tiles() { return tiles_; }
  std::span<const TileMemorySchedule> tiles() const { return tiles_; }

 private:
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  std::vector<TileMemorySchedule> tiles_;  // after the arena: destroyed first
};

}  // namespace kel_codegen::exchange::hazards
