// Delay rule and recording of memory accesses at placement.
#include "exchange/hazards/MemorySafeTransferOffset.h"

#include <algorithm>

#include "kel_runtime/CheckedSum.h"
#include "kel_runtime/Invariant.h"

namespace kel_codegen::exchange {

namespace {

/// Latest conflict end of the destination span [address, address + 4 words)
/// with the history, element by element.
std::optional<std::uint32_t> span_conflict_end(const hazards::MemoryHistory& history, std::uint32_t address,
                                               std::uint32_t words, std::uint32_t start, std::uint32_t end) {
  std::optional<std::uint32_t> latest;
  // An empty history skips the walk over the destination span's elements.
  if (history.empty()) return latest;
  for_each_memory_element(address, words, [&](ExchangeMemoryElement element) {
    // Each element is queried alone, and the largest end over all of them is kept.
    const auto conflict = history.conflict_end(std::span(&element, 1), start, end);
    if (conflict && (!latest || *conflict > *latest)) latest = conflict;
    return true;
  });
  return latest;
}

}  // namespace

// Checks the source's reads against the source tile's writes, and each destination's writes
// against that tile's reads. Each conflict asks for a delay that moves its window's start to the
// conflict's end. Example: send_start 10 and a write ending at 14 ask for 4, so offset 7 becomes
// 11.
std::expected<std::uint32_t, ExchangeLoweringError> memory_safe_transfer_offset(
    std::span<const hazards::TileMemorySchedule> memory, const PendingTransfer& transfer, std::uint32_t offset,
    const kel_exchange::PhaseTransferTiming& timing) {
  kel_runtime::expect(transfer.source < memory.size(), "memory schedule for every source tile");
  std::uint32_t delay = 0;
  bool conflict = false;
  if (const auto end = memory[transfer.source].writes.conflict_end(transfer.source_elements, timing.send_start,
                                                                   timing.sender_horizon)) {
    conflict = true;
    delay = std::max(delay, *end > timing.send_start ? *end - timing.send_start : 0u);
  }
  // Only destinations with a pointer cycle are checked. pointer_cycles[i] and receive_horizons[i]
  // bound destination i's write window.
  const std::size_t destinations = std::min(transfer.destinations.size(), timing.pointer_cycles.size());
  for (std::size_t i = 0; i < destinations; ++i) {
    const PendingDestination& destination = transfer.destinations[i];
    kel_runtime::expect(destination.tile < memory.size(), "memory schedule for every destination tile");
    if (const auto end = span_conflict_end(memory[destination.tile].reads, destination.address, transfer.words,
                                           timing.pointer_cycles[i], timing.receive_horizons[i])) {
      conflict = true;
      // Delays count cycles from each window's own start, and the largest one wins.
      delay = std::max(delay, *end > timing.pointer_cycles[i] ? *end - timing.pointer_cycles[i] : 0u);
    }
  }
  // Without a conflict the offset comes back unchanged, with no sum that could overflow.
  if (!conflict) return offset;
  if (const std::optional<std::uint32_t> delayed = kel_runtime::checked_sum(offset, delay)) return *delayed;
  return std::unexpected(ExchangeLoweringError::overflow());
}

// Records the source read in reads and each destination write in writes. These are the histories
// that memory_safe_transfer_offset checks later transfers' destination writes and source reads
// against.
void record_transfer_memory(std::span<hazards::TileMemorySchedule> memory, const PendingTransfer& transfer,
                            const kel_exchange::PhaseTransferTiming& timing) {
  memory[transfer.source].reads.record(transfer.source_elements, timing.send_start, timing.sender_horizon);
  const std::size_t destinations = std::min(transfer.destinations.size(), timing.pointer_cycles.size());
  for (std::size_t i = 0; i < destinations; ++i) {
    const PendingDestination& destination = transfer.destinations[i];
    // Each element of the destination span gets its own interval with destination i's window.
    for_each_memory_element(destination.address, transfer.words, [&](ExchangeMemoryElement element) {
      memory[destination.tile].writes.record(std::span(&element, 1), timing.pointer_cycles[i],
                                             timing.receive_horizons[i]);
      return true;
    });
  }
}

}  // namespace kel_codegen::exchange
