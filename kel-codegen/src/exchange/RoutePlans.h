// The route plan of each transfer of one phase, built by the first
// materialisation that places the transfer and reused by every later one, and
// the plans' prepared timing. Invariants: a plan depends only on its transfer,
// the topology and the receive configuration, which the owner keeps fixed for
// the cache's lifetime; a stored plan never moves, so the prepared transfers
// that point at it stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exchange/PreparedRoutes.h"
#include "kel_exchange/MulticastPlan.h"

namespace kel_codegen::exchange {

class RoutePlans {
 public:
  /// For a phase of `transfer_count` transfers with `destinations` destinations in all.
  RoutePlans(std::size_t transfer_count, std::size_t destinations)
      : plans_(transfer_count), built_(transfer_count, 0), prepared_(transfer_count, destinations) {}

  /// The stored plan of `transfer`, or null before it was built (or for an
  /// index past the phase).
  const kel_exchange::MulticastPlan* find(std::size_t transfer) const {
    return transfer < built_.size() && built_[transfer] != 0 ? &plans_[transfer] : nullptr;
  }

  /// Where the plan of `transfer`, which lies in the phase and has none yet,
  /// is built; `find` ignores it until `mark_built`.
  kel_exchange::MulticastPlan& slot(std::size_t transfer) { return plans_[transfer]; }

  /// Declares the plan built in `transfer`'s slot complete.
  const kel_exchange::MulticastPlan& mark_built(std::size_t transfer) {
    built_[transfer] = 1;
    return plans_[transfer];
  }

  std::size_t transfer_count() const { return plans_.size(); }

  /// The kept plans' prepared timing.
  PreparedRoutes& prepared() { return prepared_; }

 private:
  std::vector<kel_exchange::MulticastPlan> plans_;
  std::vector<std::uint8_t> built_;
  PreparedRoutes prepared_;
};

}  // namespace kel_codegen::exchange
