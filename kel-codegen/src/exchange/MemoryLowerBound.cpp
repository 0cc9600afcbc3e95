// Per tile and element sums of issue cycles, then the maximum.
#include "kel_codegen/exchange/MemoryLowerBound.h"

#include <algorithm>
#include <map>
#include <vector>

#include "exchange/ScheduleOptimizer.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Saturating.h"

namespace kel_codegen::exchange {

namespace {

using ElementSums = std::map<ExchangeMemoryElement, std::uint64_t>;

void add_saturating(std::uint64_t& sum, std::uint64_t cycles) { sum = kel_runtime::saturating_add(sum, cycles); }

}  // namespace

std::uint32_t memory_element_lower_bound(std::span<const PendingTransfer> pending, std::uint16_t tile_count) {
  std::vector<ElementSums> sums(tile_count);
  for (const PendingTransfer& transfer : pending) {
    // The same per-transfer cycles as the endpoint bound.
    const std::uint64_t cycles = transfer.payload_cycles().value_or(transfer.words);
    kel_runtime::expect(transfer.source < tile_count, "memory bound tile inside the phase");
    ElementSums& source = sums[transfer.source];
    for (const ExchangeMemoryElement e : transfer.source_elements) add_saturating(source[e], cycles);
    for (const PendingDestination& d : transfer.destinations) {
      kel_runtime::expect(d.tile < tile_count, "memory bound tile inside the phase");
      ElementSums& written = sums[d.tile];
      for (const ExchangeMemoryElement e : memory_elements(d.address, transfer.words)) {
        // A loopback that reads and writes one element counts once; tiles of
        // one transfer's destinations are distinct, so nothing else repeats.
        if (d.tile == transfer.source && std::ranges::binary_search(transfer.source_elements, e)) continue;
        add_saturating(written[e], cycles);
      }
    }
  }
  std::uint64_t bound = endpoint_work_lower_bound(pending, tile_count);
  for (const ElementSums& tile : sums)
    for (const auto& [element, sum] : tile) bound = std::max(bound, sum);
  return kel_runtime::saturated_u32(bound);
}

}  // namespace kel_codegen::exchange
