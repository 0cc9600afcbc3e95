// Grouping transfers by endpoint signature: the source, the partner and the
// destination tiles (as listed, or ascending). Transfers with equal
// signatures compete for the same tiles, so the greedy scheduler and the
// repair each keep one group's members behind a single representative.
// Invariant: a signature's packed prefix orders like its first three entries,
// so comparisons that differ there never read the rest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kel_codegen/exchange/PendingTransfer.h"

namespace kel_codegen::exchange {

/// Whether a signature lists the destinations as the transfer does or ascending.
enum class DestinationOrder : std::uint8_t { AsListed, Ascending };

/// The endpoint signature of each transfer of a phase: source, partner + 1
/// (0 without one), then the destination tiles. Entries are 16-bit like the
/// tiles (a partner is below the tile count, so partner + 1 still fits): a
/// phase context keeps two signatures per transfer for the whole lowering.
class EndpointSignatures {
 public:
  EndpointSignatures(std::span<const PendingTransfer> pending, DestinationOrder order) : begin_(pending.size() + 1) {
    std::size_t entries = 0;
    for (const PendingTransfer& transfer : pending) entries += 2 + transfer.destinations.size();
    entries_.reserve(entries);
    for (std::size_t t = 0; t < pending.size(); ++t) {
      const PendingTransfer& transfer = pending[t];
      begin_[t] = entries_.size();
      entries_.push_back(transfer.source);
      entries_.push_back(transfer.partner ? static_cast<std::uint16_t>(*transfer.partner + 1) : std::uint16_t{0});
      const std::size_t tiles_begin = entries_.size();
      for (const PendingDestination& d : transfer.destinations) entries_.push_back(d.tile);
      if (order == DestinationOrder::Ascending)
        std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(tiles_begin), entries_.end());
    }
    begin_[pending.size()] = entries_.size();
  }

  std::span<const std::uint16_t> of(std::size_t transfer) const {
    return {entries_.data() + begin_[transfer], begin_[transfer + 1] - begin_[transfer]};
  }

  /// (source, partner + 1, first destination + 1 or 0) packed so that it
  /// orders like those entries; tiles are 16-bit, so each field fits.
  std::uint64_t prefix(std::size_t transfer) const {
    const auto sig = of(transfer);
    const std::uint64_t first = sig.size() > 2 ? std::uint64_t{sig[2]} + 1 : 0;
    return (std::uint64_t{sig[0]} << 40) | (std::uint64_t{sig[1]} << 20) | first;
  }

 private:
  std::vector<std::size_t> begin_;
  std::vector<std::uint16_t> entries_;
};

/// Sorts `items` so that equal signatures are adjacent (signatures ascending,
/// then items ascending) and returns where each run of equal signatures
/// starts, followed by the end of the last run. `transfer_of(item)` names the
/// item's transfer; items are distinct.
template <class TransferOf>
std::vector<std::size_t> sort_into_signature_runs(const EndpointSignatures& signatures,
                                                  std::vector<std::uint32_t>& items, TransferOf transfer_of) {
  struct Keyed {
    std::uint64_t prefix;
    std::uint32_t item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (const std::uint32_t item : items) keyed.push_back(Keyed{signatures.prefix(transfer_of(item)), item});
  const auto same = [&](const Keyed& a, const Keyed& b) {
    return a.prefix == b.prefix &&
           std::ranges::equal(signatures.of(transfer_of(a.item)), signatures.of(transfer_of(b.item)));
  };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const auto sa = signatures.of(transfer_of(a.item));
    const auto sb = signatures.of(transfer_of(b.item));
    if (!std::ranges::equal(sa, sb)) return std::ranges::lexicographical_compare(sa, sb);
    return a.item < b.item;
  });
  std::vector<std::size_t> runs;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    items[i] = keyed[i].item;
    if (i == 0 || !same(keyed[i - 1], keyed[i])) runs.push_back(i);
  }
  runs.push_back(keyed.size());
  return runs;
}

/// One destination of a transfer of a signature group.
struct GroupDestination {
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  /// Full width: a 16-byte record indexes faster than a 12-byte one.
  std::size_t transfer = 0;

  friend auto operator<=>(const GroupDestination&, const GroupDestination&) = default;
};

/// A phase's transfers in groups of equal signatures with ascending
/// destinations, numbered in order of their lowest index, with each group's
/// destinations sorted. It depends on the phase alone, so a phase context
/// builds it once for all its repairs and keeps it for the whole lowering,
/// in 32-bit indices (a phase's transfers and destinations fit them).
struct SignatureGroups {
  SignatureGroups(std::span<const PendingTransfer> pending, const EndpointSignatures& ascending);

  std::size_t group_count() const { return member_offsets.size() - 1; }

  std::vector<std::uint32_t> group_of;  ///< per transfer
  /// Group g's members number member_offsets[g + 1] - member_offsets[g].
  std::vector<std::uint32_t> member_offsets;
  /// Group g's destinations are destinations[destination_offsets[g], destination_offsets[g + 1]).
  std::vector<std::uint32_t> destination_offsets;
  std::vector<GroupDestination> destinations;
};

}  // namespace kel_codegen::exchange
