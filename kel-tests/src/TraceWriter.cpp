// Event lines of the trace; the buffer goes to the file in large pieces.
#include "TraceWriter.h"

#include <cerrno>
#include <iterator>

#include "CriticalChain.h"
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

// A tile's ports are threads 2T (sends and partner holds) and 2T + 1
// (receives): on one port activities never overlap, so a viewer stacks each
// thread's events without nesting them wrongly.
std::size_t port_thread(std::size_t tile, TilePort port) { return 2 * tile + (port == TilePort::Receive ? 1 : 0); }

void write_thread_name(fmt::memory_buffer& out, std::size_t pid, std::size_t tid, std::size_t tile, TilePort port) {
  fmt::format_to(std::back_inserter(out),
                 "{{\"ph\":\"M\",\"pid\":{},\"tid\":{},\"name\":\"thread_name\",\"args\":{{\"name\":\"tile {} {}\"}}}},\n"
                 "{{\"ph\":\"M\",\"pid\":{},\"tid\":{},\"name\":\"thread_sort_index\",\"args\":{{\"sort_index\":{}}}}},\n",
                 pid, tid, tile, port == TilePort::Send ? "send" : "receive", pid, tid, tid);
}

// The chain's transfers, first link first, on one line of the phase.
void write_chain_list(fmt::memory_buffer& out, std::size_t pid, const CriticalChain& chain) {
  fmt::format_to(std::back_inserter(out),
                 "{{\"ph\":\"M\",\"pid\":{},\"name\":\"critical_chain\",\"args\":{{\"transfers\":[", pid);
  for (std::size_t k = 0; k < chain.links.size(); ++k)
    fmt::format_to(std::back_inserter(out), "{}{}", k == 0 ? "" : ",", chain.links[k].transfer);
  out.push_back(']');
  if (chain.dropped_predecessor)
    fmt::format_to(std::back_inserter(out), ",\"droppedPredecessor\":{}", *chain.dropped_predecessor);
  fmt::format_to(std::back_inserter(out), "}}}},\n");
}

// A flow arrow from the previous link's activity on the handover port to the
// next link's, each end in the middle of its slice so that it binds to it.
void write_handover(fmt::memory_buffer& out, std::size_t pid, std::size_t id, const ChainHandover& h) {
  const std::size_t tid = port_thread(h.tile, h.port);
  const auto middle = [](std::uint32_t start, std::uint32_t end) {
    return end > start ? start + (end - start) / 2 : start;
  };
  fmt::format_to(std::back_inserter(out),
                 "{{\"ph\":\"s\",\"pid\":{},\"tid\":{},\"ts\":{},\"id\":{},\"cat\":\"critical\",\"name\":"
                 "\"critical chain\"}},\n"
                 "{{\"ph\":\"f\",\"bp\":\"e\",\"pid\":{},\"tid\":{},\"ts\":{},\"id\":{},\"cat\":\"critical\","
                 "\"name\":\"critical chain\"}},\n",
                 pid, tid, middle(h.previous_start, h.previous_end), id, pid, tid, middle(h.start, h.end), id);
}

}  // namespace

TraceWriter::TraceWriter(ExportFile file) : file_(std::move(file)) {
  fmt::format_to(std::back_inserter(buffer_),
                 "{{\"displayTimeUnit\":\"ms\",\"otherData\":{{\"format\":\"{}\",\"formatVersion\":2,"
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
  const CriticalChain chain = critical_chain(run);
  write_chain_list(buffer_, pid, chain);
  for (std::size_t tile = 0; tile < physical.activities.size(); ++tile)
    for (const TilePort port : {TilePort::Send, TilePort::Receive})
      if (auto written = write_port(pid, tile, port, physical.activities[tile], scheduled); !written) return written;
  for (const ChainLink& link : chain.links) {
    if (!link.handover) continue;
    write_handover(buffer_, pid, ++flows_, *link.handover);
    if (auto flushed = flush_when_full(); !flushed) return flushed;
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

std::expected<void, ErrorChain> TraceWriter::write_port(std::size_t pid, std::size_t tile, TilePort port,
                                                        std::span<const ex::ExchangeActivity> activities,
                                                        const ex::ExchangeScheduleProblem& scheduled) {
  const auto out = std::back_inserter(buffer_);
  const std::size_t tid = port_thread(tile, port);
  bool named = false;
  for (const ex::ExchangeActivity& a : activities) {
    if (port_of(a.kind) != port) continue;
    if (!named) {
      write_thread_name(buffer_, pid, tid, tile, port);
      named = true;
    }
    fmt::format_to(out, "{{\"ph\":\"X\",\"pid\":{},\"tid\":{},\"ts\":{},\"dur\":{},\"name\":\"{}\",\"args\":{{"
                        "\"transfer\":{},\"peers\":",
                   pid, tid, a.start, a.end >= a.start ? a.end - a.start : 0, activity_kind_name(a.kind), a.transfer);
    write_peers(buffer_, a, scheduled);
    fmt::format_to(out, ",\"words\":{},\"address\":\"0x{:x}\"}}}},\n", a.words, a.address);
    if (auto flushed = flush_when_full(); !flushed) return flushed;
  }
  return {};
}

std::expected<void, ErrorChain> TraceWriter::flush_when_full() {
  if (buffer_.size() < kFlushBytes) return {};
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
