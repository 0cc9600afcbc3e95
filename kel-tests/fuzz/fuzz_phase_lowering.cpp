// Structured phases decoded from the fuzz bytes through the whole lowering:
// a phase that converts either lowers, validates and lowers the same way
// again, or fails with a lowering error. Ordinary phases also go through
// width selection, whose recipe must replay on an identical second call and
// may be replayed onto the phase relocated by an arbitrary amount. Phases
// reach the whole board (up to 1472 tiles), both memory regions, addresses
// near the top of the 32-bit range, and the first-iteration-only cut.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"
#include "kel_codegen/exchange/ValidateExchangeSchedule.h"
#include "kel_codegen/exchange/reuse/ExchangeScheduleCache.h"
#include "kel_exchange/Topology.h"
#include "kel_tests/PhaseRun.h"

namespace ex = kel_codegen::exchange;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_phase_lowering: %s %s\n", what, detail.c_str());
  std::abort();
}

// Where a phase's buffers lie: a small window makes byte ranges overlap
// often; the others cross the region boundary at 0x80000, sit in the upper
// region, or end near (or past) the top of the 32-bit range.
struct AddressWindow {
  std::uint32_t base;
  std::uint32_t span;
};
constexpr AddressWindow kWindows[] = {
    {0x0, 0x4000}, {0x7C000, 0x10000}, {0x80000, 0x40000}, {0xFFFF0000u, 0xFFF8}, {0x0, 0xFFFFFFF8u}};

struct Decoder {
  FuzzedDataProvider& in;
  std::uint16_t tiles;
  AddressWindow window;
  std::uint16_t tile_base;

  std::uint32_t address(std::uint32_t align) {
    const std::uint32_t slot = window.base + in.ConsumeIntegralInRange<std::uint32_t>(0, window.span / align) * align;
    // A rare odd offset exercises the alignment errors.
    return in.ConsumeIntegralInRange<int>(0, 31) == 0 ? slot + 2 : slot;
  }

  // Mostly tiles near one another, so that transfers meet on a large board.
  std::uint16_t tile() {
    if (tiles <= 64 || in.ConsumeIntegralInRange<int>(0, 7) == 0)
      return in.ConsumeIntegralInRange<std::uint16_t>(0, tiles - 1);
    return static_cast<std::uint16_t>((tile_base + in.ConsumeIntegralInRange<std::uint16_t>(0, 15)) % tiles);
  }

  std::uint32_t words(bool paired) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        return in.ConsumeIntegralInRange<std::uint32_t>(1, 16);
      case 1:
        return in.ConsumeIntegralInRange<std::uint32_t>(1, 300);
      case 2:
        return 2 * in.ConsumeIntegralInRange<std::uint32_t>(64, 400);
      default:
        return paired ? 2 * in.ConsumeIntegralInRange<std::uint32_t>(64, 2074)
                      : in.ConsumeIntegralInRange<std::uint32_t>(1, 4148);
    }
  }

  void transfer(ex::ExchangeScheduleTransfer& t) {
    const bool paired = tiles >= 4 && in.ConsumeIntegralInRange<int>(0, 4) == 0;
    t.width = paired ? ex::ExchangeItemWidth::Paired64 : ex::ExchangeItemWidth::Word32;
    t.source = tile();
    t.words = words(paired);
    const std::uint32_t align = paired ? 8 : 4;
    for (int r = in.ConsumeIntegralInRange<int>(1, 3); r > 0; --r) t.source_addresses.push_back(address(align));
    const int destinations = in.ConsumeIntegralInRange<int>(1, 6);
    for (int d = 0; d < destinations; ++d) {
      const std::uint16_t to = tile();
      const std::uint32_t at = address(align);
      t.destinations.push_back({to, at});
      // Paired and convertible transfers want whole tile pairs.
      if ((paired || in.ConsumeBool()) && (to ^ 1u) < tiles)
        t.destinations.push_back({static_cast<std::uint16_t>(to ^ 1u), at});
    }
  }
};

ex::ExchangeScheduleSnapshot decode(FuzzedDataProvider& in) {
  ex::ExchangeScheduleSnapshot snapshot;
  snapshot.schema_version = ex::kSnapshotSchemaVersion;
  snapshot.tile_count = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint16_t>(1, 64)
                                         : in.ConsumeIntegralInRange<std::uint16_t>(65, kel_exchange::Topology::kR817Tiles);
  Decoder decoder{in, snapshot.tile_count, kWindows[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kWindows) - 1)],
                  in.ConsumeIntegralInRange<std::uint16_t>(0, snapshot.tile_count - 1)};
  ex::ExchangeScheduleProblem& problem = snapshot.phases.emplace_back();
  problem.phase = in.ConsumeIntegral<std::uint8_t>();
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 32);
  for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) decoder.transfer(problem.transfers.emplace_back());
  return snapshot;
}

// A direct lowering that succeeds must validate and repeat itself exactly.
void check_direct(std::uint16_t tiles, const ex::ExchangeScheduleProblem& problem) {
  const auto run = ex::schedule_exchange_problem(tiles, problem);
  if (!run) return;
  if (const auto valid = ex::validate_exchange_schedule(tiles, problem, run->physical); !valid)
    fail("lowered phase does not validate:", valid.error().message());
  const auto again = ex::schedule_exchange_problem(tiles, problem);
  if (!again || again->physical != run->physical) fail("second lowering differs");
}

// Width selection through the cache: a recipe replays on an identical call,
// and whatever the cache makes of the relocated phase validates.
void check_cached(std::uint16_t tiles, const ex::ExchangeScheduleProblem& problem,
                  const std::optional<ex::ExchangeScheduleProblem>& relocated) {
  for (const auto& t : problem.transfers)
    if (t.width != ex::ExchangeItemWidth::Word32) return;
  ex::reuse::ExchangeScheduleCache cache;
  const auto cached = cache.schedule_problem(tiles, problem);
  if (!cached) return;
  if (const auto valid = ex::validate_exchange_schedule(tiles, cached->problem, cached->run.physical); !valid)
    fail("width-selected phase does not validate:", valid.error().message());
  const auto replayed = cache.schedule_problem(tiles, problem);
  if (!replayed || !replayed->run.reused || replayed->run.physical != cached->run.physical)
    fail("identical call did not replay its recipe");
  if (!relocated) return;
  const auto moved = cache.schedule_problem(tiles, *relocated);
  if (!moved) return;
  if (const auto valid = ex::validate_exchange_schedule(tiles, moved->problem, moved->run.physical); !valid)
    fail("relocated replay does not validate:", valid.error().message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool first_iteration_only = in.ConsumeIntegralInRange<int>(0, 3) == 0;
  const bool relocate = in.ConsumeBool();
  // Mostly aligned amounts, so that the relocated phase usually converts.
  const std::uint32_t relocate_by = in.ConsumeIntegral<std::uint32_t>() & (in.ConsumeBool() ? ~7u : ~0u);
  ex::ExchangeScheduleSnapshot snapshot = decode(in);
  if (!snapshot.validate()) return 0;
  ex::ExchangeScheduleProblem& problem = snapshot.phases[0];
  if (first_iteration_only)
    for (auto& t : problem.transfers) t.source_addresses.resize(1);
  const std::uint16_t tiles = snapshot.tile_count;

  std::optional<ex::ExchangeScheduleProblem> relocated;
  if (relocate && relocate_by != 0) {
    if (auto moved = kel_tests::relocate_problem(problem, relocate_by)) relocated = std::move(*moved);
  }
  check_direct(tiles, problem);
  if (relocated) check_direct(tiles, *relocated);
  check_cached(tiles, problem, relocated);
  return 0;
}
