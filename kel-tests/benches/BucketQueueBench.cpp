// Cost of the greedy scheduler's stale-top refresh: a queue of ready entries
// whose top, three times in four, turns out to start later and moves back
// (the rest are placed and replaced by a successor), for entries with and
// without multicasts. Items are refreshes plus placements.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "exchange/BucketQueue.h"
#include "exchange/ReadyEntry.h"

namespace {

using namespace kel_codegen::exchange;

StaticEntry make(std::uint32_t ready, std::uint32_t rank, std::uint64_t) {
  return StaticEntry{(std::uint64_t{ready} << 32) | rank, 0, 0, 0xFFFF};
}

DynamicEntry make_dynamic(std::uint32_t ready, std::uint32_t rank, std::uint64_t work) {
  return DynamicEntry(ready, rank, work);
}

template <class Entry, Entry (*Make)(std::uint32_t, std::uint32_t, std::uint64_t)>
void BM_StaleTopRefresh(benchmark::State& state) {
  const auto entries = static_cast<std::uint32_t>(state.range(0));
  std::mt19937 rng(entries);
  std::vector<std::uint32_t> delays(4096);
  for (std::uint32_t& delay : delays) delay = 1 + rng() % 200;
  std::vector<Entry> initial;
  for (std::uint32_t rank = 0; rank < entries; ++rank) initial.push_back(Make(rng() % 64, rank, rng() % 5000));
  BucketQueue<Entry> queue;
  std::size_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Entry> fresh = initial;
    queue.assign(fresh);
    state.ResumeTiming();
    for (std::uint32_t n = 0; n < 4 * entries; ++n) {
      const Entry top = queue.top();
      const std::uint32_t later = top.ready() + delays[step++ % delays.size()];
      if (n % 4 != 0) {
        queue.top() = Make(later, top.rank(), rng() % 5000);
        queue.fix_top();
      } else {
        queue.pop();
        queue.push(Make(later, top.rank(), rng() % 5000));
      }
    }
    benchmark::DoNotOptimize(queue.top());
  }
  state.SetItemsProcessed(state.iterations() * 4 * static_cast<std::int64_t>(entries));
}
BENCHMARK(BM_StaleTopRefresh<StaticEntry, make>)->Arg(1000)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaleTopRefresh<DynamicEntry, make_dynamic>)->Arg(1000)->Arg(16000)->Unit(benchmark::kMicrosecond);

}  // namespace
