// A lowered exchange phase and the result of one lowering run. Every per-tile
// array has exactly one entry per logical tile of the phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kel_codegen/exchange/ExchangeActivity.h"
#include "kel_codegen/exchange/ScheduleSearch.h"
#include "kel_codegen/exchange/TransferPlacement.h"

namespace kel_codegen::exchange {

/// A repeat patch of a lowered phase's rows (this lowering produces none).
struct ExchangeRowPatch {
  std::uint32_t offset = 0;
  std::vector<std::uint32_t> words;

  friend bool operator==(const ExchangeRowPatch&, const ExchangeRowPatch&) = default;
};

struct PhysicalExchangePhase {
  std::vector<bool> active;                         ///< the builder produced a program
  std::vector<std::vector<std::uint32_t>> programs;  ///< a lone return word where inactive
  std::vector<std::uint32_t> incoming_bases;
  std::vector<std::uint32_t> tile_horizons;
  std::vector<std::vector<ExchangeActivity>> activities;
  std::vector<std::vector<ExchangeRowPatch>> repeat_patches;  ///< always empty here
  std::uint32_t phase = 0;
  std::uint32_t horizon = 0;

  friend bool operator==(const PhysicalExchangePhase&, const PhysicalExchangePhase&) = default;
};

struct ExchangeRun {
  PhysicalExchangePhase physical;
  /// The kept schedule's placements, per transfer (critical predecessor and
  /// finish), for reading its critical chain after the run; not compared
  /// between runs.
  std::vector<std::optional<TransferPlacement>> placements;
  std::size_t neighborhood_improvements = 0;
  std::uint32_t initial_horizon = 0;
  std::uint32_t endpoint_lower_bound = 0;
  bool reused = false;
  /// What the search spent and found, when one ran.
  std::optional<ScheduleSearchReport> search;
};

}  // namespace kel_codegen::exchange
