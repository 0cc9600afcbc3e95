// Snapshot validation: version, tile count, unique phase ids, and the
// conversion of every transfer of every phase.
#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "exchange/PhaseTopology.h"
#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_codegen/exchange/PendingTransfer.h"
#include "kel_exchange/Topology.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {
namespace {

// The index of the first phase whose id an earlier phase has, or the phase
// count. Sorting (id, index) pairs takes 8 bytes a phase, where a set of ids
// would take several times that for a snapshot of many small phases.
std::size_t first_repeated_phase(const std::vector<ExchangeScheduleProblem>& phases) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
  kel_runtime::expect(phases.size() <= 0xFFFFFFFFu, "phase index fits in 32 bits");
  ids.reserve(phases.size());
  for (std::size_t i = 0; i < phases.size(); ++i) ids.emplace_back(phases[i].phase, static_cast<std::uint32_t>(i));
  std::sort(ids.begin(), ids.end());
  std::size_t first = phases.size();
  for (std::size_t k = 1; k < ids.size(); ++k)
    if (ids[k].first == ids[k - 1].first) first = std::min<std::size_t>(first, ids[k].second);
  return first;
}

}  // namespace

std::expected<void, ExchangeLoweringError> ExchangeScheduleSnapshot::validate() const {
  if (schema_version != kSnapshotSchemaVersion)
    return std::unexpected(ExchangeLoweringError::invalid_snapshot(
        fmt::format("unsupported schema version {} (expected {})", schema_version, kSnapshotSchemaVersion)));
  TRY(phase_topology(tile_count));
  const std::size_t repeat = first_repeated_phase(phases);
  for (std::size_t i = 0; i < phases.size(); ++i) {
    if (i == repeat)
      return std::unexpected(ExchangeLoweringError::invalid_snapshot(fmt::format("duplicate phase {}", phases[i].phase)));
    TRY(check_problem_transfers(phases[i], tile_count));
  }
  return {};
}

}  // namespace kel_codegen::exchange
