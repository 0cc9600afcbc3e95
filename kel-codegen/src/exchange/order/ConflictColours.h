// A greedy colouring of a phase's conflict graph, in which two transfers
// conflict when they share a serial resource: a send port (a paired send's
// partner's too), a receive port, or a memory element of a tile. The
// transfers of one colour share none, so placed together none waits on
// another for a resource. Invariant: conflicting transfers get different
// colours, numbered from 0 without gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kel_codegen/exchange/PendingTransfer.h"

namespace kel_codegen::exchange::order {

class ConflictColouring {
 public:
  explicit ConflictColouring(std::span<const PendingTransfer> pending);

  /// How many other transfers share each of `x`'s resources, summed: its
  /// degree in the conflict graph, counting a neighbour once per resource.
  std::uint64_t load(std::size_t x) const { return load_[x]; }

  /// Colours the transfers in `order` (a permutation of them), each with the
  /// least colour that none of its conflicting transfers coloured before it
  /// holds.
  std::vector<std::uint32_t> colour(std::span<const std::size_t> order);

  /// Colours the transfer that sees the most colours among its neighbours
  /// next (then the heavier by `weight`, then the larger load, then the lower
  /// index), with the least colour none of them holds. Nothing when walking
  /// the neighbours would cost more than a fixed amount of work.
  std::optional<std::vector<std::uint32_t>> colour_by_saturation(std::span<const std::uint64_t> weight);

 private:
  std::span<const std::uint32_t> resources_of(std::size_t x) const;

  std::vector<std::size_t> first_;                ///< per transfer, into `resources_`; one more at the end
  std::vector<std::uint32_t> resources_;          ///< each transfer's resources, as dense ids
  std::vector<std::size_t> user_first_;           ///< per resource, into `users_`; one more at the end
  std::vector<std::uint32_t> users_;              ///< each resource's transfers
  std::vector<std::uint64_t> load_;               ///< per transfer
  std::vector<std::vector<std::uint32_t>> held_;  ///< per resource id, the colours on it
  std::vector<char> taken_;
};

}  // namespace kel_codegen::exchange::order
