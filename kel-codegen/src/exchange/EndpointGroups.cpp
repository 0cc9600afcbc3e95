// Grouping a phase's transfers by endpoint signature, once per phase.
#include "exchange/EndpointGroups.h"

#include <limits>
#include <numeric>

#include "kel_runtime/Invariant.h"

namespace kel_codegen::exchange {

// Equal signatures are grouped by sorting the transfer indices, and each run's lowest index is
// taken as its leader. Groups are then numbered by scanning transfers in index order. Per-group
// counts are turned into offsets by prefix sums, and each group's destinations are scattered into
// one array and then sorted.
SignatureGroups::SignatureGroups(std::span<const PendingTransfer> pending, const EndpointSignatures& ascending) {
  constexpr std::size_t kIndexLimit = std::numeric_limits<std::uint32_t>::max();
  constexpr const char* kFits = "a phase's transfers and destinations fit 32-bit indices";
  const std::size_t n = pending.size();
  kel_runtime::expect(n <= kIndexLimit, kFits);
  // Equal signatures become neighbours, lowest index first; a group is
  // numbered when its lowest index is reached.
  std::vector<std::uint32_t> by_signature(n);
  std::iota(by_signature.begin(), by_signature.end(), std::uint32_t{0});
  const std::vector<std::size_t> runs =
      sort_into_signature_runs(ascending, by_signature, [](std::uint32_t t) { return std::size_t{t}; });
  std::vector<std::uint32_t> leader(n);
  // Ties within a run are sorted by ascending item, so the run's first entry is its lowest index
  // and becomes the leader of every member.
  for (std::size_t k = 0; k + 1 < runs.size(); ++k)
    for (std::size_t i = runs[k]; i < runs[k + 1]; ++i) leader[by_signature[i]] = by_signature[runs[k]];

  // Members and destinations per group, then their offsets.
  group_of.resize(n);
  // Slot g + 1 collects group g's count, and the leading 0 makes the prefix sums below yield start
  // offsets; for example, transfers {0, 1, 2} with 0 and 2 equal give counts [0, 2, 1] and offsets
  // [0, 2, 3].
  member_offsets.assign(1, 0);
  destination_offsets.assign(1, 0);
  std::size_t destination_count = 0;
  for (std::uint32_t t = 0; t < n; ++t) {
    if (leader[t] == t) {
      group_of[t] = static_cast<std::uint32_t>(member_offsets.size() - 1);
      member_offsets.push_back(0);
      destination_offsets.push_back(0);
    } else {
      // A leader's index is never above its members', so its group number is already set when a
      // member is reached.
      group_of[t] = group_of[leader[t]];
    }
    ++member_offsets[group_of[t] + 1];
    destination_offsets[group_of[t] + 1] += static_cast<std::uint32_t>(pending[t].destinations.size());
    destination_count += pending[t].destinations.size();
  }
  // Below the limit, no group's count wrapped either.
  kel_runtime::expect(destination_count <= kIndexLimit, kFits);
  std::partial_sum(member_offsets.begin(), member_offsets.end(), member_offsets.begin());
  std::partial_sum(destination_offsets.begin(), destination_offsets.end(), destination_offsets.begin());

  destinations.resize(destination_offsets.back());
  // Each group's write cursor starts at its first slot and advances once per destination placed.
  std::vector<std::uint32_t> fill(destination_offsets.begin(), destination_offsets.end() - 1);
  for (std::uint32_t t = 0; t < n; ++t)
    for (const PendingDestination& d : pending[t].destinations)
      destinations[fill[group_of[t]]++] = {d.tile, d.address, t};
  // The defaulted comparison orders destinations by tile, then address, then transfer.
  for (std::size_t g = 0; g < group_count(); ++g)
    std::sort(destinations.begin() + static_cast<std::ptrdiff_t>(destination_offsets[g]),
              destinations.begin() + static_cast<std::ptrdiff_t>(destination_offsets[g + 1]));
}

}  // namespace kel_codegen::exchange
