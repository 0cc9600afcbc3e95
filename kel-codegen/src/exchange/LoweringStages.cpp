// The current thread's stage sink and the stage timer.
#include "kel_codegen/exchange/LoweringStages.h"

#include "kel_codegen/exchange/LoweringProgress.h"

namespace kel_codegen::exchange {

namespace {

// This is the active stage-time table for this thread. It is null when no
// `ScopedLoweringStageSink` is open, and then timers skip reading the clock.
thread_local LoweringStageTimes* current_sink = nullptr;

ProgressStage progress_stage(LoweringStage stage) {
  switch (stage) {
    case LoweringStage::Greedy:
      return ProgressStage::Greedy;
    case LoweringStage::AlignmentRetry:
      return ProgressStage::AlignmentRetry;
    case LoweringStage::MatchingWaves:
      return ProgressStage::MatchingWaves;
    case LoweringStage::Repair:
      return ProgressStage::Repair;
    case LoweringStage::Finish:
      return ProgressStage::Finish;
  }
  // A value outside the listed enumerators maps to the Scheduling progress stage.
  return ProgressStage::Scheduling;
}

}  // namespace

std::string_view lowering_stage_name(LoweringStage stage) {
  switch (stage) {
    case LoweringStage::Greedy:
      return "greedy";
    case LoweringStage::AlignmentRetry:
      return "alignmentRetry";
    case LoweringStage::MatchingWaves:
      return "matchingWaves";
    case LoweringStage::Repair:
      return "repair";
    case LoweringStage::Finish:
      return "finish";
  }
  return "";
}

// Sinks nest. The constructor saves the sink that was current, and the destructor restores it, so
// scopes on one thread must end in the reverse order of their creation.
ScopedLoweringStageSink::ScopedLoweringStageSink(LoweringStageTimes& times) : previous_(current_sink) {
  current_sink = &times;
}

ScopedLoweringStageSink::~ScopedLoweringStageSink() { current_sink = previous_; }

// The sink is captured here, so a sink opened or closed while the timer lives does not change
// where this timer's time goes. The progress stage is entered whether or not a sink exists.
LoweringStageTimer::LoweringStageTimer(LoweringStage stage) : sink_(current_sink), stage_(stage) {
  LoweringProgress::enter(progress_stage(stage));
  if (sink_ != nullptr) started_ = std::chrono::steady_clock::now();
}

LoweringStageTimer::~LoweringStageTimer() {
  // The elapsed steady-clock time is added, not assigned, so several timers of one stage
  // accumulate into one total.
  if (sink_ != nullptr) (*sink_)[stage_] += std::chrono::steady_clock::now() - started_;
}

}  // namespace kel_codegen::exchange
