// The schedules of a run as trace-event JSON, streamed phase by phase: one
// process per phase ("phase N"), one thread per active tile ("tile T"), one
// complete event per activity of the phase's first timed run, and one process
// with the wall-clock stages of each phase's lowering. Phase events count
// cycles from phase entry; stage events count microseconds. Invariant: every
// event is one line of the file, so line tools can pick events out.
#pragma once

#include <cstdint>
#include <expected>

#include <fmt/format.h>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/LoweringStages.h"
#include "kel_codegen/exchange/PhysicalExchangePhase.h"
#include "kel_tests/ErrorChain.h"
#include "kel_tests/ExportFile.h"

namespace kel_tests {

inline constexpr const char* kTraceFormat = "exchange_schedule_bench.trace";

class TraceWriter {
 public:
  /// Writes the opening of the document into `file`.
  explicit TraceWriter(ExportFile file);

  /// Appends the events of the phase at `position` (from 0) in run order:
  /// the activities of `run` (transfers of `scheduled`) and its stage times.
  [[nodiscard]] std::expected<void, ErrorChain> write_phase(std::size_t position,
                                                            const kel_codegen::exchange::ExchangeScheduleProblem& scheduled,
                                                            const kel_codegen::exchange::ExchangeRun& run,
                                                            const kel_codegen::exchange::LoweringStageTimes& stages,
                                                            std::uint32_t memory_lower_bound);

  /// Closes the document and puts it in place.
  [[nodiscard]] std::expected<void, ErrorChain> commit();

  /// Drops the document; the target stays as it was.
  void discard() { file_.discard(); }

 private:
  [[nodiscard]] std::expected<void, ErrorChain> flush();

  ExportFile file_;
  fmt::memory_buffer buffer_;
};

}  // namespace kel_tests
