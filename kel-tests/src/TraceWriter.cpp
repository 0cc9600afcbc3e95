// Event lines of the trace; the buffer goes to the file in large pieces.
#include "TraceWriter.h"

#include <cerrno>
#include <iterator>

#include "kel_tests/JsonText.h"
#include "kel_tests/PhaseReport.h"

namespace kel_tests {

namespace ex = kel_codegen::exchange;

namespace {

constexpr std::size_t kFlushBytes = 1 << 16;
constexpr int kStagesProcess = 0;


// The other end of an activity: a send's destination tiles, the source tile
// of a receive or of a partner's hold.
void write_peers(fmt::memory_buffer& out, const ex::ExchangeActivity& activity,
                 const ex::ExchangeScheduleProblem& scheduled) {
  out.push_back('[');
  if (activity.transfer < scheduled.transfers.size()) {
    const ex::ExchangeScheduleTransfer& transfer = scheduled.transfers[activity.transfer];
    if (activity.kind == ex::ExchangeActivityKind::Send) {
      for (std::size_t d = 0; d < transfer.destinations.size(); ++d)
        fmt::format_to(std::back_inserter(out), "{}{}", d == 0 ? "" : ",", transfer.destinations[d].tile);
    } else {
      fmt::format_to(std::back_inserter(out), "{}", transfer.source);
    }
  }
  out.push_back(']');
}

}  // namespace

TraceWriter::TraceWriter(ExportFile file) : file_(std::move(file)) {
  fmt::format_to(std::back_inserter(buffer_),
                 "{{\"displayTimeUnit\":\"ms\",\"otherData\":{{\"format\":\"{}\",\"formatVersion\":1,"
                 "\"timeUnit\":\"cycles\",\"note\":\"ts and dur are cycles from phase entry (a viewer shows one "
                 "cycle as one microsecond); in the lowering stages process they are wall-clock microseconds\"}},\n"
                 "\"traceEvents\":[\n",
                 kTraceFormat);
}

std::expected<void, ErrorChain> TraceWriter::write_phase(std::size_t position,
                                                         const ex::ExchangeScheduleProblem& scheduled,
                                                         const ex::ExchangeRun& run,
                                                         const ex::LoweringStageTimes& stages,
                                                         std::uint32_t memory_lower_bound) {
  const auto out = std::back_inserter(buffer_);
  const std::size_t pid = position + 1;
  const ex::PhysicalExchangePhase& physical = run.physical;
  fmt::format_to(out, "{{\"ph\":\"M\",\"pid\":{},\"name\":\"process_name\",\"args\":{{\"name\":\"phase {}\"}}}},\n",
                 pid, physical.phase);
  fmt::format_to(out, "{{\"ph\":\"M\",\"pid\":{},\"name\":\"process_sort_index\",\"args\":{{\"sort_index\":{}}}}},\n",
                 pid, pid);
  fmt::format_to(out,
                 "{{\"ph\":\"M\",\"pid\":{},\"name\":\"process_labels\",\"args\":{{\"labels\":\"horizon {} cycles, "
                 "endpoint bound {}, memory bound {}\"}}}},\n",
                 pid, physical.horizon, run.endpoint_lower_bound, memory_lower_bound);
  for (std::size_t tile = 0; tile < physical.activities.size(); ++tile) {
    if (physical.activities[tile].empty()) continue;
    fmt::format_to(out,
                   "{{\"ph\":\"M\",\"pid\":{},\"tid\":{},\"name\":\"thread_name\",\"args\":{{\"name\":\"tile {}\"}}}},\n",
                   pid, tile, tile);
    for (const ex::ExchangeActivity& a : physical.activities[tile]) {
      fmt::format_to(out, "{{\"ph\":\"X\",\"pid\":{},\"tid\":{},\"ts\":{},\"dur\":{},\"name\":\"{}\",\"args\":{{"
                          "\"transfer\":{},\"peers\":",
                     pid, tile, a.start, a.end >= a.start ? a.end - a.start : 0, activity_kind_name(a.kind), a.transfer);
      write_peers(buffer_, a, scheduled);
      fmt::format_to(out, ",\"words\":{},\"address\":\"0x{:x}\"}}}},\n", a.words, a.address);
      if (buffer_.size() >= kFlushBytes)
        if (auto flushed = flush(); !flushed) return flushed;
    }
  }

  // Stages laid end to end on the phase's thread of the stages process.
  fmt::format_to(out,
                 "{{\"ph\":\"M\",\"pid\":{},\"tid\":{},\"name\":\"thread_name\",\"args\":{{\"name\":\"phase {}\"}}}},\n",
                 kStagesProcess, pid, physical.phase);
  double at_us = 0;
  for (std::size_t s = 0; s < ex::kLoweringStageCount; ++s) {
    const auto stage = static_cast<ex::LoweringStage>(s);
    const double us = milliseconds(stages[stage]) * 1000.0;
    fmt::format_to(out, "{{\"ph\":\"X\",\"pid\":{},\"tid\":{},\"ts\":{},\"dur\":{},\"name\":{}}},\n", kStagesProcess,
                   pid, json_number(at_us), json_number(us), json_string(ex::lowering_stage_name(stage)));
    at_us += us;
  }
  return flush();
}

std::expected<void, ErrorChain> TraceWriter::flush() {
  if (buffer_.size() == 0) return {};
  errno = 0;
  const std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), file_.stream());
  if (written != buffer_.size()) {
    const int error = errno != 0 ? errno : EIO;
    return std::unexpected(ErrorChain(os_error_text(error)).context(fmt::format("write {}", file_.temporary())));
  }
  buffer_.clear();
  return {};
}

std::expected<void, ErrorChain> TraceWriter::commit() {
  // The last event has no comma after it.
  fmt::format_to(std::back_inserter(buffer_),
                 "{{\"ph\":\"M\",\"pid\":{},\"name\":\"process_name\",\"args\":{{\"name\":\"lowering stages (wall "
                 "clock)\"}}}}\n]}}\n",
                 kStagesProcess);
  if (auto flushed = flush(); !flushed) {
    file_.discard();
    return flushed;
  }
  return file_.commit();
}

}  // namespace kel_tests
