// Stores and reads of the progress board.
#include "kel_codegen/exchange/LoweringProgress.h"

#include <algorithm>
#include <limits>

namespace kel_codegen::exchange {

std::string_view progress_stage_name(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::Scheduling:
      return "scheduling";
    case ProgressStage::Greedy:
      return "greedy";
    case ProgressStage::AlignmentRetry:
      return "alignment retry";
    case ProgressStage::MatchingWaves:
      return "matching waves";
    case ProgressStage::Repair:
      return "repair";
    case ProgressStage::Finish:
      return "finish";
    case ProgressStage::Validation:
      return "validation";
  }
  // Reached only for a value outside the listed enumerators, which gets an empty name.
  return "";
}

void LoweringProgress::begin(std::size_t transfers) {
  // Transfer counts above the `uint32` maximum are clamped to it, so the total always fits the
  // 32-bit counter.
  const std::size_t total = std::min<std::size_t>(transfers, std::numeric_limits<std::uint32_t>::max());
  total_.store(static_cast<std::uint32_t>(total), std::memory_order_relaxed);
  passes_.store(0, std::memory_order_relaxed);
  // Entering Scheduling also zeroes `placed_`, so `begin` leaves placed, passes and total all
  // freshly set.
  enter(ProgressStage::Scheduling);
}

void LoweringProgress::enter(ProgressStage stage) {
  // The placed count restarts at zero on every stage change, so a reading shows placements made
  // within the current stage only.
  placed_.store(0, std::memory_order_relaxed);
  stage_.store(stage, std::memory_order_relaxed);
}

void LoweringProgress::pass_done() {
  // One writer: a load and a store, not a locked add.
  passes_.store(passes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Each field is loaded on its own with relaxed order. A reading taken during an update may
// therefore mix values from before and after it, for example a new stage with the old placed
// count.
LoweringProgressReading LoweringProgress::read() {
  return {stage_.load(std::memory_order_relaxed), placed_.load(std::memory_order_relaxed),
          total_.load(std::memory_order_relaxed), passes_.load(std::memory_order_relaxed)};
}

}  // namespace kel_codegen::exchange
