// Event lines of the trace; the buffer goes to the file in large pieces.
#include "TraceWriter.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "CriticalChain.h"
#include "kel_runtime/JsonWriter.h"
#include "kel_tests/PhaseReport.h"

namespace kel_tests {

namespace ex = kel_codegen::exchange;

namespace {

// Buffered events reach the file only once they total at least 64 KiB, or when a phase ends or the
// document is committed, so most fwrite calls are large.
constexpr std::size_t kFlushBytes = 1 << 16;
// Phase processes use pid position + 1, so pid 0 stays free for the lowering-stages process.
constexpr int kStagesProcess = 0;

using kel_runtime::JsonWriter;

// The other end of an activity: a send's destination tiles, the source tile
// of a receive or of a partner's hold.
void write_peers(JsonWriter& w, const ex::ExchangeActivity& activity, const ex::ExchangeScheduleProblem& scheduled) {
  w.begin_array();
  // A transfer index outside `scheduled.transfers` leaves the peers list empty rather than
  // failing.
  if (activity.transfer < scheduled.transfers.size()) {
    const ex::ExchangeScheduleTransfer& transfer = scheduled.transfers[activity.transfer];
    // Only a send lists its destinations; every other kind names the transfer's single source
    // tile.
    if (activity.kind == ex::ExchangeActivityKind::Send) {
      for (const auto& destination : transfer.destinations) w.number(destination.tile);
    } else {
      w.number(transfer.source);
    }
  }
  w.end_array();
}

// A tile's ports are threads 2T (sends and partner holds) and 2T + 1
// (receives): on one port activities never overlap, so a viewer stacks each
// thread's events without nesting them wrongly.
std::size_t port_thread(std::size_t tile, TilePort port) { return 2 * tile + (port == TilePort::Receive ? 1 : 0); }

// Every event starts its own line with `{"ph":PH,"pid":P`; the caller adds
// the rest and closes it. `binding` is a flow end's "bp".
void begin_event(JsonWriter& w, std::string_view ph, std::size_t pid, std::string_view binding = {}) {
  // Starting each event with a line break is what keeps the one-event-per-line invariant that line
  // tools rely on.
  w.line_break(0);
  w.begin_object();
  w.key("ph");
  w.string(ph);
  // Only flow finishes pass a binding, so other events carry no "bp" key.
  if (!binding.empty()) {
    w.key("bp");
    w.string(binding);
  }
  w.key("pid");
  w.number(pid);
}

// A metadata event whose one argument is `arg`; the caller writes its value
// and closes the event with end_metadata.
void begin_metadata(JsonWriter& w, std::size_t pid, std::optional<std::size_t> tid, std::string_view name,
                    std::string_view arg) {
  begin_event(w, "M", pid);
  // Process-level metadata passes no tid, so the key is left out.
  if (tid) {
    w.key("tid");
    w.number(*tid);
  }
  w.key("name");
  w.string(name);
  w.key("args");
  w.begin_object();
  // The args object is left open with its key written, so exactly one value must follow before
  // end_metadata.
  w.key(arg);
}

// Closes the args object and then the event, matching the two objects begin_metadata opened.
void end_metadata(JsonWriter& w) {
  w.end_object();
  w.end_object();
}

void write_thread_name(JsonWriter& w, std::size_t pid, std::size_t tid, std::size_t tile, TilePort port) {
  begin_metadata(w, pid, tid, "thread_name", "name");
  w.string(fmt::format("tile {} {}", tile, port == TilePort::Send ? "send" : "receive"));
  end_metadata(w);
  // The sort index equals the tid, so a viewer orders tiles by number with send above receive,
  // e.g. tile 3 sorts as 6 (send) and 7 (receive).
  begin_metadata(w, pid, tid, "thread_sort_index", "sort_index");
  w.number(tid);
  end_metadata(w);
}

// The chain's transfers, first link first, on one line of the phase.
void write_chain_list(JsonWriter& w, std::size_t pid, const CriticalChain& chain) {
  begin_metadata(w, pid, std::nullopt, "critical_chain", "transfers");
  w.begin_array();
  for (const ChainLink& link : chain.links) w.number(link.transfer);
  w.end_array();
  // The dropped predecessor is written only when the chain recorded one.
  if (chain.dropped_predecessor) {
    w.key("droppedPredecessor");
    w.number(*chain.dropped_predecessor);
  }
  end_metadata(w);
}

// A flow arrow from the previous link's activity on the handover port to the
// next link's, each end in the middle of its slice so that it binds to it.
void write_handover(JsonWriter& w, std::size_t pid, std::size_t id, const ChainHandover& h) {
  // Both ends go on the same thread, that of the handover tile's port.
  const std::size_t tid = port_thread(h.tile, h.port);
  const auto middle = [](std::uint32_t start, std::uint32_t end) {
    // Integer midpoint, e.g. start 10 and end 15 give 12; an empty or reversed slice gives its
    // start, which avoids unsigned wrap-around.
    return end > start ? start + (end - start) / 2 : start;
  };
  // The first pass writes the "s" end in the previous link's slice; the second writes the "f" end
  // in the next link's slice, with binding "e".
  for (const bool finish : {false, true}) {
    // The finish binds to the enclosing slice, as the start does by default.
    begin_event(w, finish ? "f" : "s", pid, finish ? "e" : "");
    w.key("tid");
    w.number(tid);
    w.key("ts");
    w.number(finish ? middle(h.start, h.end) : middle(h.previous_start, h.previous_end));
    w.key("id");
    // The shared id pairs the two ends; the caller draws it from flows_, so arrows of different
    // phases never share one.
    w.number(id);
    w.key("cat");
    w.string("critical");
    w.key("name");
    w.string("critical chain");
    w.end_object();
  }
}

}  // namespace

// buffer_ is declared before writer_ in the class, so it is constructed by the time writer_ is
// bound to it.
TraceWriter::TraceWriter(ExportFile file) : file_(std::move(file)), writer_(buffer_) {
  writer_.begin_object();
  writer_.key("displayTimeUnit");
  writer_.string("ms");
  writer_.key("otherData");
  writer_.begin_object();
  writer_.key("format");
  writer_.string(kTraceFormat);
  writer_.key("formatVersion");
  writer_.number(2);
  writer_.key("timeUnit");
  writer_.string("cycles");
  writer_.key("note");
  writer_.string(
      "ts and dur are cycles from phase entry (a viewer shows one cycle as one microsecond); in the lowering stages "
      "process they are wall-clock microseconds");
  writer_.end_object();
  // The metadata block stays on the first line, and traceEvents begins on its own line.
  writer_.line_break(0);
  writer_.key("traceEvents");
  // The events array is left open; write_phase appends to it and only commit closes it.
  writer_.begin_array();
}

std::expected<void, ErrorChain> TraceWriter::write_phase(std::size_t position,
                                                         const ex::ExchangeScheduleProblem& scheduled,
                                                         const ex::ExchangeRun& run,
                                                         const ex::LoweringStageTimes& stages,
                                                         std::uint32_t memory_lower_bound,
                                                         const std::optional<ex::ScheduleLowerBound>& schedule_bound) {
  JsonWriter& w = writer_;
  // With pid = position + 1, phase position 0 becomes pid 1, which keeps clear of the stages
  // process at pid 0.
  const std::size_t pid = position + 1;
  const ex::PhysicalExchangePhase& physical = run.physical;
  begin_metadata(w, pid, std::nullopt, "process_name", "name");
  w.string(fmt::format("phase {}", physical.phase));
  end_metadata(w);
  begin_metadata(w, pid, std::nullopt, "process_sort_index", "sort_index");
  w.number(pid);
  end_metadata(w);
  begin_metadata(w, pid, std::nullopt, "process_labels", "labels");
  std::string label = fmt::format("horizon {} cycles, endpoint bound {}, memory bound {}", physical.horizon,
                                  run.endpoint_lower_bound, memory_lower_bound);
  // The schedule bound and its ingredients appear only when a bound was computed.
  if (schedule_bound) {
    const ex::ScheduleBoundIngredients& in = schedule_bound->ingredients;
    label += fmt::format(
        ", schedule bound {} (chain {}, send port {}, receive port {}, memory window {}, serial set {}, conflict cycle "
        "{}, conflict path {})",
        schedule_bound->cycles, in.chain, in.send_port, in.receive_port, in.memory_window, in.serial_set,
        in.conflict_cycle, in.conflict_path);
  }
  // The search figures appear only for runs that carried a search report.
  if (run.search) {
    const ex::ScheduleSearchReport& search = *run.search;
    label += fmt::format(", searched {} from the optimiser's {} ({} improvements, {} placements after its {})",
                         search.searched_horizon, search.optimizer_horizon, search.improvements.size(),
                         search.placements_spent, search.optimizer_placements);
  }
  w.string(label);
  end_metadata(w);
  // The chain's transfer list is written before the activity slices that its arrows point into.
  const CriticalChain chain = critical_chain(run);
  write_chain_list(w, pid, chain);
  // Each tile gets its send port and then its receive port; the first failing flush ends the phase
  // with that error.
  for (std::size_t tile = 0; tile < physical.activities.size(); ++tile)
    for (const TilePort port : {TilePort::Send, TilePort::Receive})
      if (auto written = write_port(pid, tile, port, physical.activities[tile], scheduled); !written) return written;
  // Links without a handover add no arrow; the pre-increment makes the first flow id 1.
  for (const ChainLink& link : chain.links) {
    if (!link.handover) continue;
    write_handover(w, pid, ++flows_, *link.handover);
    if (auto flushed = flush_when_full(); !flushed) return flushed;
  }

  // Stages laid end to end on the phase's thread of the stages process.
  begin_metadata(w, kStagesProcess, pid, "thread_name", "name");
  w.string(fmt::format("phase {}", physical.phase));
  end_metadata(w);
  // The running sum lays stages end to end, e.g. stages of 2 ms and 0.5 ms give slices at 0 µs
  // lasting 2000 µs and at 2000 µs lasting 500 µs.
  double at_us = 0;
  for (std::size_t s = 0; s < ex::kLoweringStageCount; ++s) {
    const auto stage = static_cast<ex::LoweringStage>(s);
    // Milliseconds times 1000 gives the microseconds the header note promises for this process.
    const double us = milliseconds(stages[stage]) * 1000.0;
    begin_event(w, "X", kStagesProcess);
    w.key("tid");
    // The phase's pid is used as its tid, which gives each phase its own row under the stages
    // process.
    w.number(pid);
    w.key("ts");
    w.number(at_us);
    w.key("dur");
    w.number(us);
    w.key("name");
    w.string(ex::lowering_stage_name(stage));
    w.end_object();
    at_us += us;
  }
  // Each phase ends with an unconditional flush, so the file holds every completed phase.
  return flush();
}

std::expected<void, ErrorChain> TraceWriter::write_port(std::size_t pid, std::size_t tile, TilePort port,
                                                        std::span<const ex::ExchangeActivity> activities,
                                                        const ex::ExchangeScheduleProblem& scheduled) {
  JsonWriter& w = writer_;
  const std::size_t tid = port_thread(tile, port);
  // The thread is named on its first matching activity, so ports with no activities get no thread
  // metadata.
  bool named = false;
  for (const ex::ExchangeActivity& a : activities) {
    if (port_of(a.kind) != port) continue;
    if (!named) {
      write_thread_name(w, pid, tid, tile, port);
      named = true;
    }
    begin_event(w, "X", pid);
    w.key("tid");
    w.number(tid);
    w.key("ts");
    w.number(a.start);
    w.key("dur");
    // A reversed activity gets duration 0 instead of a wrapped unsigned value.
    w.number(a.end >= a.start ? a.end - a.start : 0);
    w.key("name");
    w.string(activity_kind_name(a.kind));
    w.key("args");
    w.begin_object();
    w.key("transfer");
    w.number(a.transfer);
    w.key("peers");
    write_peers(w, a, scheduled);
    w.key("words");
    w.number(a.words);
    w.key("address");
    // Addresses are written as hex strings, e.g. 4096 becomes "0x1000".
    w.string(fmt::format("0x{:x}", a.address));
    w.end_object();
    w.end_object();
    // The threshold is checked after every event, so the buffer exceeds 64 KiB by at most one
    // event.
    if (auto flushed = flush_when_full(); !flushed) return flushed;
  }
  return {};
}

std::expected<void, ErrorChain> TraceWriter::flush_when_full() {
  if (buffer_.size() < kFlushBytes) return {};
  return flush();
}

std::expected<void, ErrorChain> TraceWriter::flush() {
  if (buffer_.empty()) return {};
  // errno is cleared first so that a short write which sets no errno is reported as EIO instead of
  // a stale code.
  errno = 0;
  const std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), file_.stream());
  if (written != buffer_.size()) {
    const int error = errno != 0 ? errno : EIO;
    // The context names the temporary file, the one actually being written.
    return std::unexpected(ErrorChain(os_error_text(error)).context(fmt::format("write {}", file_.temporary())));
  }
  // The buffer is emptied only after a complete write; after a short write it keeps its contents.
  buffer_.clear();
  return {};
}

std::expected<void, ErrorChain> TraceWriter::commit() {
  // The stages process is named once, at the end, after every phase has added its thread to it.
  begin_metadata(writer_, kStagesProcess, std::nullopt, "process_name", "name");
  writer_.string("lowering stages (wall clock)");
  end_metadata(writer_);
  // The closing bracket goes on its own line, so no event line ends with it.
  writer_.line_break(0);
  writer_.end_array();
  writer_.end_object();
  buffer_.push_back('\n');
  if (auto flushed = flush(); !flushed) {
    // On a failed final flush the temporary file is discarded, leaving the target as it was.
    file_.discard();
    return flushed;
  }
  return file_.commit();
}

}  // namespace kel_tests
