// Opt-in wall-clock timing of the lowering's stages: a caller installs a
// `LoweringStageTimes` for the current thread and every stage boundary adds
// its elapsed time there. Every stage boundary also publishes the stage on the
// progress board. Invariant: with nothing installed (the default) a stage
// boundary costs one thread-local load and two stores and never reads the
// clock, and timing never changes what the lowering computes.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace kel_codegen::exchange {

enum class LoweringStage : std::size_t {
  Greedy,          ///< the greedy start schedule and the check that it encodes
  AlignmentRetry,  ///< the greedy schedule again with proofs at every placement
  MatchingWaves,   ///< the matching-wave order and its materialisation
  Repair,          ///< critical-neighbourhood repair passes
  Finish,          ///< encoding and checking the programs, assembling the run
};

inline constexpr std::size_t kLoweringStageCount = 5;

/// The stage's name in results, e.g. "alignmentRetry".
std::string_view lowering_stage_name(LoweringStage stage);

/// Time spent per stage, summed over every timed stage since it was reset.
struct LoweringStageTimes {
  std::array<std::chrono::nanoseconds, kLoweringStageCount> spent{};

  std::chrono::nanoseconds& operator[](LoweringStage stage) { return spent[static_cast<std::size_t>(stage)]; }
  std::chrono::nanoseconds operator[](LoweringStage stage) const { return spent[static_cast<std::size_t>(stage)]; }
};

/// Installs `times` as the current thread's stage sink for its lifetime and
/// restores the previous sink afterwards.
class ScopedLoweringStageSink {
 public:
  explicit ScopedLoweringStageSink(LoweringStageTimes& times);
  ~ScopedLoweringStageSink();
  ScopedLoweringStageSink(const ScopedLoweringStageSink&) = delete;
  ScopedLoweringStageSink& operator=(const ScopedLoweringStageSink&) = delete;

 private:
  LoweringStageTimes* previous_;
};

/// Adds the time from its construction to its destruction to `stage` of the
/// installed sink, if any.
class LoweringStageTimer {
 public:
  explicit LoweringStageTimer(LoweringStage stage);
  ~LoweringStageTimer();
  LoweringStageTimer(const LoweringStageTimer&) = delete;
  LoweringStageTimer& operator=(const LoweringStageTimer&) = delete;

 private:
  LoweringStageTimes* sink_;
  LoweringStage stage_;
  std::chrono::steady_clock::time_point started_{};
};

}  // namespace kel_codegen::exchange
