// Materialisation at 1472 tiles: greedy runs of point-to-point phases of
// growing size, the same placements replayed by order (the cost per append
// should not grow with the transfers already placed), and a multicast-heavy
// greedy run.
#include <benchmark/benchmark.h>

#include <random>

#include "exchange/TransferScheduler.h"
#include "kel_codegen/exchange/PhaseContext.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"

namespace {

using namespace kel_codegen::exchange;

constexpr std::uint16_t kTiles = 1472;

// A fixed seed gives each size the same phase on every run.
ExchangeScheduleProblem generated_phase(std::size_t transfers, std::uint32_t max_destinations, unsigned seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  ExchangeScheduleProblem problem{1, {}};
  for (std::size_t i = 0; i < transfers; ++i) {
    ExchangeScheduleTransfer t;
    t.source = static_cast<std::uint16_t>(pick(0, kTiles - 1));
    // Source buffers start below 0x40000 and destination buffers at or above it, all on multiples
    // of 4.
    t.source_addresses = {pick(0, 0x3FFFF) & ~3u};
    t.words = pick(1, 128);
    // A maximum of 1 gives point-to-point transfers. Otherwise each transfer gets 2 to
    // max_destinations distinct destinations, none of them its source.
    const std::uint32_t count = max_destinations == 1 ? 1 : pick(2, max_destinations);
    while (t.destinations.size() < count) {
      const auto tile = static_cast<std::uint16_t>(pick(0, kTiles - 1));
      bool seen = tile == t.source;
      for (const auto& d : t.destinations) seen = seen || d.tile == tile;
      if (!seen) t.destinations.push_back({tile, 0x40000 + (pick(0, 0x2FFFF) & ~3u)});
    }
    problem.transfers.push_back(std::move(t));
  }
  return problem;
}

void BM_GreedyMaterialization(benchmark::State& state, std::uint32_t max_destinations) {
  const auto problem = generated_phase(static_cast<std::size_t>(state.range(0)), max_destinations, 17);
  // Conversion and context building stay outside the timed loop.
  const auto pending = pending_from_problem(problem, kTiles).value();
  // Every iteration builds its routes, as the phase's first materialisation does.
  const auto context = PhaseContext::create(pending, kTiles, RouteCaching::Rebuilt).value();
  for (auto _ : state) {
    auto schedule = materialize_greedy_schedule_impl(context, ProofMode::Deferred);
    benchmark::DoNotOptimize(schedule);
  }
  // Iteration-invariant rate with kInvert reports time per transfer. For example, 10000 transfers
  // at 5 ms per iteration read 0.5 µs.
  state.counters["per_append"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The appends alone: the greedy run's order replayed without its ready queue.
void BM_OrderMaterialization(benchmark::State& state) {
  const auto problem = generated_phase(static_cast<std::size_t>(state.range(0)), 1, 17);
  const auto pending = pending_from_problem(problem, kTiles).value();
  const auto context = PhaseContext::create(pending, kTiles, RouteCaching::Rebuilt).value();
  // The greedy run happens once, untimed; only its order is replayed in the loop.
  const auto greedy = materialize_greedy_schedule_impl(context, ProofMode::Deferred).value();
  for (auto _ : state) {
    auto schedule = materialize_schedule_order(context, greedy.order, ProofMode::Deferred);
    benchmark::DoNotOptimize(schedule);
  }
  state.counters["per_append"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ScheduleExchangeProblem(benchmark::State& state) {
  const auto problem = generated_phase(static_cast<std::size_t>(state.range(0)), 1, 23);
  // Times the whole call from the generated problem, with nothing prepared outside the loop.
  for (auto _ : state) benchmark::DoNotOptimize(schedule_exchange_problem(kTiles, problem));
}

}  // namespace

BENCHMARK_CAPTURE(BM_GreedyMaterialization, point_to_point, 1)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
// 5000 transfers, each to between 2 and 64 destinations.
BENCHMARK_CAPTURE(BM_GreedyMaterialization, multicast_2_to_64, 64)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderMaterialization)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScheduleExchangeProblem)->Arg(10000)->Unit(benchmark::kMillisecond);
