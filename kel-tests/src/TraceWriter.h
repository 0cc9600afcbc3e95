// The schedules of a run as trace-event JSON, streamed phase by phase: one
// process per phase ("phase N"), two threads per active tile ("tile T send",
// "tile T receive"), one complete event per activity of the phase's first
// timed run, the phase's critical chain (its transfers, and flow arrows from
// link to link), and one process with the wall-clock stages of each phase's
// lowering. Phase events count cycles from phase entry; stage events count
// microseconds. Invariant: every event is one line of the file, so line tools
// can pick events out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "CriticalChain.h"
#include "ExportFile.h"
#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_codegen/exchange/LoweringStages.h"
#include "kel_codegen/exchange/PhysicalExchangePhase.h"
#include "kel_codegen/exchange/ScheduleLowerBound.h"
#include "kel_runtime/JsonWriter.h"
#include "kel_tests/ErrorChain.h"

namespace kel_tests {

inline constexpr const char* kTraceFormat = "exchange_schedule_bench.trace";

class TraceWriter {
 public:
  /// Writes the opening of the document into `file`.
  explicit TraceWriter(ExportFile file);
  // The writer appends to this object's own buffer.
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  /// Appends the events of the phase at `position` (from 0) in run order:
  /// the activities of `run` (transfers of `scheduled`) and its stage times.
  [[nodiscard]] std::expected<void, ErrorChain> write_phase(
      std::size_t position, const kel_codegen::exchange::ExchangeScheduleProblem& scheduled,
      const kel_codegen::exchange::ExchangeRun& run, const kel_codegen::exchange::LoweringStageTimes& stages,
      std::uint32_t memory_lower_bound, const std::optional<kel_codegen::exchange::ScheduleLowerBound>& schedule_bound);

  /// Closes the document and puts it in place.
  [[nodiscard]] std::expected<void, ErrorChain> commit();

  /// Drops the document; the target stays as it was.
  void discard() { file_.discard(); }

 private:
  /// The events of one port of a tile, on its own thread.
  [[nodiscard]] std::expected<void, ErrorChain> write_port(
      std::size_t pid, std::size_t tile, TilePort port,
      std::span<const kel_codegen::exchange::ExchangeActivity> activities,
      const kel_codegen::exchange::ExchangeScheduleProblem& scheduled);
  [[nodiscard]] std::expected<void, ErrorChain> flush_when_full();
  [[nodiscard]] std::expected<void, ErrorChain> flush();

  ExportFile file_;
  std::string buffer_;  ///< written events not yet in the file
  kel_runtime::JsonWriter writer_;
  std::size_t flows_ = 0;  ///< flow ids are unique in the document
};

}  // namespace kel_tests
