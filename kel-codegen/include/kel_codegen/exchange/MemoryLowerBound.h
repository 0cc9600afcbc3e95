// A lower bound on a phase's horizon that also counts memory hazards. On one
// tile the reads of one memory element are serial (one send at a time), so
// are its writes (one receive at a time), and a read never overlaps a write of
// the same element; so the issue cycles of the distinct transfers that read or
// write one element on one tile add up. Invariant: the result is at least the
// endpoint bound and never exceeds a horizon the scheduler can reach.
#pragma once

#include <cstdint>
#include <span>

#include "kel_codegen/exchange/PendingTransfer.h"

namespace kel_codegen::exchange {

/// The largest sum, over one tile and one memory element, of the payload
/// cycles of the distinct transfers that read that element there (the source
/// tile over `source_elements`) or write it (each destination tile over its
/// span's elements); at least `endpoint_work_lower_bound`; clamped to u32.
/// A paired transfer's partner tile holds its send port but no memory access
/// of the transfer is tracked there, so it adds nothing to an element's sum.
std::uint32_t memory_element_lower_bound(std::span<const PendingTransfer> pending, std::uint16_t tile_count);

}  // namespace kel_codegen::exchange
