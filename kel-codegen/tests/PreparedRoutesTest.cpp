/*
 * Checks the prepared-route store: keep records a transfer's prepared route by index, and
 * copy_into rebuilds it into a caller's PreparedTransfer bound to the caller's plan, returning
 * false when nothing usable was kept. Randomised phases compare each copy with a fresh preparation
 * of the same plan, while one output and one spare row vector are reused across all routes. A
 * store whose second constructor argument exceeds kMaxRows keeps nothing at all.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "PhaseGenerator.h"
#include "exchange/MaterializedSchedule.h"
#include "exchange/PreparedRoutes.h"
#include "kel_codegen/exchange/PhaseContext.h"

namespace kel_codegen::exchange {
namespace {

namespace ex = kel_exchange;

TEST(PreparedRoutes, CopyEqualsAFreshPreparationOverStorageOfAnotherRoute) {
  // Every transfer's copy is written over what the previous one left, so
  // rows are added, dropped and rewritten with other events and fields.
  std::mt19937 rng(917);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const auto phase = test_support::generate_phase(rng, 24, 40);
    // Rebuilt leaves the context without a route cache, so this store is the only one involved.
    const auto context = PhaseContext::create(phase.pending, phase.tile_count, RouteCaching::Rebuilt).value();
    PreparedRoutes kept(phase.pending.size(), PreparedRoutes::kMaxRows);
    std::vector<ex::MulticastPlan> plans(phase.pending.size());
    std::vector<ex::PreparedTransfer> fresh(phase.pending.size());
    // One output and one spare row vector for the whole round, so every copy lands on storage
    // another route left behind.
    ex::PreparedTransfer out;
    std::vector<ex::ReceiveRowTiming> spare_rows;
    for (std::size_t x = 0; x < phase.pending.size(); ++x) {
      std::vector<std::uint16_t> receivers;
      for (const PendingDestination& d : phase.pending[x].destinations) receivers.push_back(d.tile);
      ASSERT_TRUE(build_route_plan(context, x, receivers, plans[x]).has_value());
      fresh[x] = plans[x].prepare().value();
      // Before keep, the index has nothing to copy.
      EXPECT_FALSE(kept.copy_into(x, plans[x], out, spare_rows));
      kept.keep(x, fresh[x]);
    }
    // Walking down from the last index, each copy overwrites what transfer x + 1 left in out; the
    // x-- > 0 form also ends at once on an empty phase.
    for (std::size_t x = phase.pending.size(); x-- > 0;) {
      SCOPED_TRACE(x);
      ASSERT_TRUE(kept.copy_into(x, plans[x], out, spare_rows));
      EXPECT_EQ(out.plan, &plans[x]);
      EXPECT_EQ(out.receive_rows, fresh[x].receive_rows);
      EXPECT_EQ(out.send_start, fresh[x].send_start);
      EXPECT_EQ(out.send_end, fresh[x].send_end);
      EXPECT_EQ(out.sender_horizon, fresh[x].sender_horizon);
    }
  }
}

TEST(PreparedRoutes, APhaseWithTooManyRowsKeepsNothing) {
  const ex::MulticastPlan plan;
  ex::PreparedTransfer prepared;
  prepared.receive_rows.resize(1);
  std::vector<ex::ReceiveRowTiming> spare_rows;
  PreparedRoutes small(1, PreparedRoutes::kMaxRows);
  small.keep(0, prepared);
  EXPECT_TRUE(small.copy_into(0, plan, prepared, spare_rows));
  PreparedRoutes large(1, PreparedRoutes::kMaxRows + 1);
  large.keep(0, prepared);
  EXPECT_FALSE(large.copy_into(0, plan, prepared, spare_rows));
}

}  // namespace
}  // namespace kel_codegen::exchange
