// Storage that preparing, searching and placing transfers reuse from call to
// call so that they do not allocate. Owned by whoever drives the placements.
// Nothing in it means anything between two calls but `windows`, which a
// successful search hands to the proof and the timing that follow it at the
// offset it found.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kel_exchange/ReceiveRowTiming.h"
#include "kel_exchange/ScheduledReceiverWindow.h"

namespace kel_exchange {

struct PlacementScratch {
  /// Per receiver, its window at the offset the current search last accepted
  /// it; after a successful search, every receiver's window at the offset
  /// found, which the proof there reads and timing the transfer there takes
  /// over.
  std::vector<ScheduledReceiverWindow> windows;
  /// A bitmap of tiles, all clear between uses.
  std::vector<std::uint64_t> seen_tiles;
  /// Per receiver, the offset at which the current search last accepted it.
  std::vector<std::uint64_t> receiver_accepted_at;
  /// Set by the caller before a timed search to say that the timing it
  /// passes holds this very request's windows at this offset, from a search
  /// on the same, unchanged tiles: the search then moves those windows on
  /// rather than computing them again. Every timed search clears it.
  std::optional<std::uint32_t> resume_from;
  /// Row timings left over from an earlier, larger prepared transfer, whose
  /// event storage a later preparation reuses.
  std::vector<ReceiveRowTiming> spare_rows;
};

}  // namespace kel_exchange
