// Tile program encoder: sender payloads with the receive controls they carry,
// runs of receive controls between them, delays, and resumable checkpoints.
// Invariant: the current cycle only moves forward and every emitted word lasts
// exactly the cycles it advances; the internal steps may leave partial output
// on failure, which the public entry points roll back.
#include "kel_exchange/encoding/Encoding.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "CycleArithmetic.h"
#include "TileScheduleLookup.h"
#include "encoding/EncodingSteps.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Try.h"

namespace kel_exchange::encoding {
namespace {

using Words = Chunked<std::uint32_t>;
using Status = std::expected<void, ExchangeError>;

[[nodiscard]] std::unexpected<ExchangeError> fail(ScheduleReason reason) {
  return std::unexpected(ExchangeError::schedule(reason));
}

bool is_odd(std::size_t n) { return (n & 1u) != 0; }

/// A count of one tile's words, rows or events, each of which takes a cycle.
std::uint32_t checkpoint_count(std::size_t n) {
  kel_runtime::expect(n <= 0xFFFFFFFFu, "tile program counts fit a checkpoint");
  return static_cast<std::uint32_t>(n);
}

/// A count of one tile's sender rows, which shares a checkpoint's word.
std::uint32_t checkpoint_rows(std::size_t n) {
  kel_runtime::expect(n <= kMaxCheckpointSenderRows, "tile program counts fit a checkpoint");
  return static_cast<std::uint32_t>(n);
}

// A program being written: its words, and the cycle they reach, which every
// step moves on by exactly the cycles of the words it appends. The receive
// steps also write a row's record into a fixed buffer (`RowWords`).
template <class W>
struct Emitter {
  W& words;
  std::uint32_t cycle = 0;
};
using ProgramEmitter = Emitter<Words>;

template <class W>
void push_delays(W& words, std::uint32_t cycles) {
  while (cycles > 0) {
    const std::uint32_t delay = std::min(cycles, kMaxDelayCycles);
    words.push(unchecked::delay_word(delay));
    cycles -= delay;
  }
}

// The Pic event and the Xpic event of two coincident controls, in that order.
struct ControlPair {
  const ReceiveEvent* pic;
  const ReceiveEvent* xpic;
};

std::expected<ControlPair, ExchangeError> split_control_pair(const ReceiveEvent& first, const ReceiveEvent& second) {
  const bool first_xpic = is_xpic_kind(first.kind);
  const bool second_xpic = is_xpic_kind(second.kind);
  if (first_xpic && second_xpic) return fail(ScheduleReason::SendpicpPicControl);
  if (!first_xpic && !second_xpic) return fail(ScheduleReason::SendpicpXpicControl);
  if (first.cycle != second.cycle) return fail(ScheduleReason::SendpicpEventTime);
  return first_xpic ? ControlPair{&second, &first} : ControlPair{&first, &second};
}

// A paired send carrying the pair's two controls.
template <class W>
void push_paired_send(W& words, std::uint32_t items, std::uint8_t control, std::uint32_t address_field,
                      const ControlPair& pair) {
  const auto [first, second] =
      unchecked::paired_send_words(items, control, address_field, pair.pic->word, pair.xpic->word);
  words.push(first);
  words.push(second);
}

// The run of events that share `first`'s cycle (`first` is not `last`): where
// it ends and how many events it holds.
template <class It>
struct CoincidentRun {
  It end;
  std::size_t size;
};
template <class It>
CoincidentRun<It> coincident_run(It first, It last) {
  CoincidentRun<It> run{first + 1, 1};
  while (run.end != last && run.end->cycle == first->cycle) {
    ++run.end;
    ++run.size;
  }
  return run;
}

// A schedule's list from index `offset` on, indexed as the whole list: what
// the encoder reads when it resumes a program at a checkpoint.
template <class T>
struct OffsetSpan {
  std::span<const T> items;
  std::size_t offset = 0;

  // Stepping from `begin()` by a whole-list index lands on that element.
  struct Begin {
    const T* data;
    std::size_t offset;
    friend const T* operator+(const Begin& b, std::ptrdiff_t i) {
      return b.data + (static_cast<std::size_t>(i) - b.offset);
    }
  };

  std::size_t len() const { return offset + items.size(); }
  const T& operator[](std::size_t i) const { return items[i - offset]; }
  Begin begin() const { return Begin{items.data(), offset}; }
};

// Where index `i` of a list is (a `Chunked` or an `OffsetSpan`), and the first
// index it holds.
template <class List>
auto position(const List& list, std::size_t i) {
  return list.begin() + static_cast<std::ptrdiff_t>(i);
}
template <class T>
std::size_t first_index(const Chunked<T>&) {
  return 0;
}
template <class T>
std::size_t first_index(const OffsetSpan<T>& list) {
  return list.offset;
}

// Number of events whose cycle is at most `cycle`, found from `from`:
// galloping, since the answer is usually a few events on. Falls back to a
// bisection below `from` when the event before it is already beyond `cycle`;
// a resumed list holds nothing before its checkpoint, whose events all come
// before any later row's start.
template <class Events>
std::size_t count_at_most(const Events& events, std::uint32_t cycle, std::size_t from) {
  const auto at_most = [cycle](const ReceiveEvent& e) { return e.cycle <= cycle; };
  const std::size_t first = first_index(events);
  if (from > first && !at_most(events[from - 1])) return bisect_partition_point(events, at_most, first, from);
  return gallop_partition_point(events, at_most, from, events.len());
}

// A single receive control at its cycle, issued by a Pic or Xpic word whose
// advance reaches that cycle (after a delay run when it is further than one
// word reaches).
template <class W>
Status emit_single_control(Emitter<W>& out, const ReceiveEvent& control) {
  const std::uint32_t at = control.cycle;
  if (at < out.cycle) return fail(ScheduleReason::ReceiveEventOrder);
  if (at == out.cycle) return fail(ScheduleReason::ReceiveControlIssueInterval);
  const bool pic = is_pic_word(control.word);
  if (!pic && !is_xpic_word(control.word)) return fail(ScheduleReason::ReceiveTimedEvent);
  const std::uint32_t max_advance = pic ? kMaxPicAdvance : kMaxXpicAdvance;
  std::uint32_t advance = at - out.cycle;
  if (advance > max_advance) {
    push_delays(out.words, advance - max_advance);
    advance = max_advance;
  }
  out.words.push(pic ? unchecked::with_pic_advance(control.word, advance)
                     : unchecked::with_xpic_advance(control.word, advance));
  out.cycle = at;
  return {};
}

// Two coincident controls ride on a carrier paired send that starts the
// cycle before theirs and lasts up to `limit`.
template <class W>
Status emit_control_pair(Emitter<W>& out, const ReceiveEvent& first, const ReceiveEvent& second, std::uint32_t limit,
                         PairAlignment alignment) {
  const std::uint32_t at = first.cycle;
  if (at == 0) return fail(ScheduleReason::ReceiveControlAtPhaseEntry);
  const std::uint32_t carrier_start = at - 1;
  if (carrier_start < out.cycle) return fail(ScheduleReason::PlanDelayOrder);
  const std::uint32_t fill = carrier_start - out.cycle;
  if (alignment == PairAlignment::Any) {
    push_delays(out.words, fill);
  } else if (fill > 0) {
    std::uint32_t count = fill / kMaxDelayCycles + (fill % kMaxDelayCycles != 0 ? 1 : 0);
    if (is_odd(out.words.len() + count)) ++count;
    if (count > fill) return fail(ScheduleReason::SendpicpInstructionAlignment);
    // Each delay as long as possible while every later one keeps a cycle.
    std::uint32_t left = fill;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t delay = std::min(kMaxDelayCycles, left - (count - 1 - i));
      out.words.push(unchecked::delay_word(delay));
      left -= delay;
    }
  } else if (is_odd(out.words.len())) {
    return fail(ScheduleReason::SendpicpInstructionAlignment);
  }
  out.cycle = carrier_start;
  if (limit < out.cycle) return fail(ScheduleReason::ReceiveControlOrder);
  if (limit == out.cycle) return fail(ScheduleReason::EmptySendpicpInterval);
  const ControlPair pair = TRY(split_control_pair(first, second));
  const std::uint32_t items = std::min<std::uint32_t>(limit - out.cycle, kMaxSendItems);
  push_paired_send(out.words, items, 0, 0, pair);
  out.cycle += items;
  return {};
}

// The run of receive controls [first, last) followed by delays up to `until`.
template <class W, class It>
Status receive_run(Emitter<W>& out, It first, It last, std::uint32_t until, PairAlignment alignment,
                   CheckpointSink* sink) {
  It it = first;
  while (it != last) {
    const auto [next, group] = coincident_run(it, last);
    std::uint32_t limit = until;
    if (next != last) limit = next->cycle == 0 ? 0 : next->cycle - 1;
    std::uint32_t after_pair = 0;
    if (group == 1) {
      TRY(emit_single_control(out, *it));
    } else if (group == 2) {
      TRY(emit_control_pair(out, *it, *(it + 1), limit, alignment));
      after_pair = 1;
    } else {
      return fail(ScheduleReason::IncompatibleSimultaneousReceiveControls);
    }
    if (sink != nullptr && sink->checkpoints != nullptr) {
      sink->checkpoints->push(Checkpoint{.limit = limit,
                                         .after_pair = after_pair,
                                         .sender_rows = checkpoint_rows(sink->sender_rows),
                                         .receive_events = checkpoint_count(sink->events_before +
                                                                            static_cast<std::size_t>(next - first)),
                                         .word_count = checkpoint_count(out.words.len()),
                                         .cycle = out.cycle});
    }
    it = next;
  }
  if (until < out.cycle) return fail(ScheduleReason::PlanDelayOrder);
  push_delays(out.words, until - out.cycle);
  out.cycle = until;
  return {};
}

// Send words for `count` items; see `emit_sender_words`.
Status sender_words(ProgramEmitter& out, std::uint32_t template_word, std::uint8_t control, PayloadProgress& payload,
                    std::uint32_t count, PairAlignment alignment) {
  const bool even_after = alignment == PairAlignment::EvenWord;
  control &= kSendControlMask;
  if (payload.remaining < count) return fail(ScheduleReason::SenderPayloadOverflow);
  if (count == 0) {
    // A control rides one cycle after its send word starts, so it cannot
    // land on the first payload cycle.
    if (!payload.started) return fail(ScheduleReason::UnencodableInitialSendControl);
    if (even_after && is_odd(out.words.len())) return fail(ScheduleReason::SendpicpInstructionAlignment);
    return {};
  }
  const std::uint32_t first_piece = std::min(count, payload.started ? kMaxContinuationItems : kMaxSendItems);
  const std::uint32_t rest = count - first_piece;
  const std::uint32_t pieces = 1 + rest / kMaxContinuationItems + (rest % kMaxContinuationItems != 0 ? 1 : 0);
  std::uint32_t split = pieces;  // index of the piece cut into 1 + remainder, if any
  if (even_after && is_odd(out.words.len() + pieces)) {
    const std::uint32_t last_piece =
        rest == 0 ? first_piece
                  : (rest % kMaxContinuationItems == 0 ? kMaxContinuationItems : rest % kMaxContinuationItems);
    if (last_piece > 1) {
      split = pieces - 1;
    } else if (pieces >= 2) {
      split = pieces - 2;  // every piece before the last is a full first or continuation piece
    } else {
      return fail(ScheduleReason::SendpicpInstructionAlignment);
    }
  }
  if (!is_first_send_word(template_word) && !payload.started) return fail(ScheduleReason::InitialSendSize);
  const auto emit_piece = [&](std::uint32_t items) {
    if (!payload.started) {
      out.words.push(unchecked::with_send_items(template_word, items));
      payload.started = true;
    } else {
      out.words.push(continuation_send_word(items, control));
    }
    out.cycle += items;
    payload.remaining -= items;
    payload.address_offset += items;
  };
  std::uint32_t left = rest;
  for (std::uint32_t i = 0; i < pieces; ++i) {
    std::uint32_t items = first_piece;
    if (i > 0) {
      items = std::min(left, kMaxContinuationItems);
      left -= items;
    }
    if (i == split) {
      emit_piece(1);
      emit_piece(items - 1);
    } else {
      emit_piece(items);
    }
  }
  if (even_after && is_odd(out.words.len())) return fail(ScheduleReason::SendpicpInstructionAlignment);
  return {};
}

// A sender row's first send word, which the payload's words are made from,
// and the items all its send words carry.
struct SendTemplate {
  std::uint32_t word = 0;
  std::uint32_t total = 0;
};

inline std::expected<SendTemplate, ExchangeError> send_template(const ScheduledSenderRow& row) {
  SendTemplate found;
  bool seen = false;
  for (const std::uint32_t word : row.words) {
    std::uint32_t items = 0;
    if (is_first_send_word(word)) {
      if (seen) return fail(ScheduleReason::MultipleInitialSends);
      seen = true;
      found.word = word;
      items = send_items(word);
    } else if (is_continuation_send_word(word)) {
      items = continuation_items(word);
    } else {
      continue;
    }
    found.total = TRY(checked_add(found.total, items, ScheduleReason::SenderPayloadOverflow));
  }
  if (!seen) return fail(ScheduleReason::SenderPayload);
  return found;
}

// The send word carrying the group of one or two controls at `it`, for at
// most `room` cycles (those up to the next group, from the current cycle).
template <class It>
Status carry_controls(ProgramEmitter& out, const SendTemplate& templ, PayloadProgress& payload, It it,
                      std::size_t group, std::uint32_t room) {
  const ReceiveEvent& control = *it;
  std::uint32_t items = std::min(room, payload.remaining);
  if (items == 0) return fail(ScheduleReason::EmptyReceiveControlContinuation);
  items = std::min(items, kMaxSendItems);

  if (group == 1) {
    out.words.push(unchecked::control_send_word(items, control.word, is_pic_kind(control.kind)));
  } else {
    const std::uint32_t address = send_address_field(templ.word);
    const std::uint32_t source =
        TRY(checked_add(address, payload.address_offset, ScheduleReason::SendpicpSourceOverflow));
    if (source > kMaxSendAddressField) return fail(ScheduleReason::SendpicpOperand);
    const ControlPair pair = TRY(split_control_pair(control, *(it + 1)));
    push_paired_send(out.words, items, send_control(templ.word), source, pair);
  }
  out.cycle += items;
  payload.remaining -= items;
  payload.address_offset += items;
  return {};
}

// The payload left after the last control, up to the row's end. Inlined into
// each instantiation of `sender_message`, as it was when there was one.
[[gnu::always_inline]] inline Status finish_payload(ProgramEmitter& out, const SendTemplate& templ,
                                                    PayloadProgress& payload, std::uint32_t row_end) {
  if (!payload.started) {
    if (!is_first_send_word(templ.word) || payload.remaining == 0) return fail(ScheduleReason::InitialSendSize);
    const std::uint32_t items = std::min(payload.remaining, kMaxSendItems);
    out.cycle = TRY(checked_add(out.cycle, items, ScheduleReason::SenderPayloadHorizon));
    out.words.push(unchecked::with_send_items(templ.word, items));
    payload.remaining -= items;
  }
  const std::uint8_t control = send_control(templ.word);
  while (payload.remaining > 0) {
    const std::uint32_t items = std::min(payload.remaining, kMaxContinuationItems);
    out.cycle = TRY(checked_add(out.cycle, items, ScheduleReason::SenderPayloadHorizon));
    out.words.push(continuation_send_word(items, control));
    payload.remaining -= items;
  }
  if (out.cycle != row_end) return fail(ScheduleReason::SenderPayloadHorizon);
  return {};
}

// One sender row over [row.start, row.end) carrying the controls [first, last).
template <class It>
Status sender_message(ProgramEmitter& out, const ScheduledSenderRow& row, It first, It last) {
  if (row.start < out.cycle) return fail(ScheduleReason::PlanDelayOrder);
  push_delays(out.words, row.start - out.cycle);
  out.cycle = row.start;

  const SendTemplate templ = TRY(send_template(row));
  const std::uint8_t control = send_control(templ.word);
  PayloadProgress payload{.remaining = templ.total, .address_offset = 0, .started = false};
  It it = first;
  while (it != last) {
    const std::uint32_t control_cycle = it->cycle;
    const auto [next, group] = coincident_run(it, last);
    if (group > 2) return fail(ScheduleReason::IncompatibleSimultaneousReceiveControls);
    if (control_cycle == 0) return fail(ScheduleReason::SendControlAtPhaseEntry);
    // The carrying send word starts the cycle before its controls.
    const std::uint32_t carrier_start = control_cycle - 1;
    if (carrier_start < out.cycle) return fail(ScheduleReason::SendControlOrder);
    if (carrier_start - out.cycle >= payload.remaining) return fail(ScheduleReason::SendControlBeyondPayload);
    // A pair rides on a paired send, which starts at an even word.
    const PairAlignment alignment = group == 2 ? PairAlignment::EvenWord : PairAlignment::Any;
    TRY(sender_words(out, templ.word, control, payload, carrier_start - out.cycle, alignment));

    std::uint32_t room_end = row.end;
    bool next_is_pair = false;
    if (next != last) {
      room_end = next->cycle == 0 ? 0 : next->cycle - 1;
      next_is_pair = next + 1 != last && (next + 1)->cycle == next->cycle;
    }
    if (room_end < out.cycle) return fail(ScheduleReason::SendControlOrder);
    std::uint32_t room = room_end - out.cycle;
    // Leave a cycle for a one-item piece that puts the next pair at an even word.
    if (next_is_pair && room > 1 && is_odd(out.words.len() + group)) --room;
    TRY(carry_controls(out, templ, payload, it, group, room));
    it = next;
  }
  return finish_payload(out, templ, payload, row.end);
}

// Events before `prefix` were checked when the base was encoded.
template <class Events>
Status check_coincidences(const Events& events, std::size_t prefix) {
  const auto end = position(events, events.len());
  auto it = position(events, prefix);
  while (it != end) {
    const auto [next, group] = coincident_run(it, end);
    if (group > 2 || (group == 2 && !may_share_receive_cycle(it->kind, (it + 1)->kind)))
      return fail(ScheduleReason::IncompatibleSimultaneousReceiveControls);
    it = next;
  }
  return {};
}

struct ResumePoint {
  std::size_t row = 0;
  std::size_t event = 0;
  std::uint32_t cycle = 0;
};

// Whether encoding may resume at checkpoint `k` of the base. `Rows` and
// `Events` index the edited schedule: a `Chunked` or a `SplitSequence`.
template <class Rows, class Events>
bool usable(const Checkpoint& k, const Rows& rows, const Events& events, std::uint32_t horizon,
            std::size_t base_words) {
  if (k.word_count > base_words) return false;
  // Where the receive run the checkpoint sits in ends: the next row's start,
  // or the program's end.
  std::uint32_t run_end = k.sender_rows < rows.len() ? rows[k.sender_rows].start : horizon;
  if (k.cycle > run_end) return false;
  const bool has_next_event = k.receive_events < events.len();
  if (has_next_event && k.cycle >= events[k.receive_events].cycle) return false;
  if (k.receive_events >= 1 && events[k.receive_events - 1].cycle >= run_end) return false;
  if (k.after_pair == 1) {
    // The carrier's length depended on the limit it saw: resume only where the
    // same limit holds again.
    std::uint32_t limit = run_end;
    if (has_next_event && events[k.receive_events].cycle <= run_end) limit = events[k.receive_events].cycle - 1;
    if (limit != k.limit) return false;
  }
  return true;
}

// Index of the last of the base's checkpoints inside the shared prefix from
// which encoding may resume, if any.
template <class Rows, class Events>
std::optional<std::size_t> last_usable_checkpoint(const EncodingBase& base, const Rows& rows, const Events& events,
                                                  std::uint32_t horizon) {
  const EncodedSchedule& prev = *base.encoded;
  const Chunked<Checkpoint>& cps = prev.checkpoints;
  const std::size_t max_rows = std::min(base.sender_prefix, rows.len());
  const std::size_t max_events = std::min(base.receive_prefix, events.len());
  // Checkpoints are in program order, so both counts only grow: bisect for the
  // last one inside the shared prefix, then walk back.
  std::size_t lo = 0;
  std::size_t hi = cps.len();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const Checkpoint& k = cps[mid];
    if (k.sender_rows <= max_rows && k.receive_events <= max_events) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  for (std::size_t i = lo; i-- > 0;)
    if (usable(cps[i], rows, events, horizon, prev.words.len())) return i;
  return std::nullopt;
}

// Adopts the base's output up to its last usable checkpoint.
ResumePoint resume_from(const EncodingBase& base, const Chunked<ScheduledSenderRow>& rows,
                        const Chunked<ReceiveEvent>& events, std::uint32_t horizon, EncodedSchedule& out) {
  const std::optional<std::size_t> i = last_usable_checkpoint(base, rows, events, horizon);
  if (!i) return {};
  const EncodedSchedule& prev = *base.encoded;
  const Checkpoint& k = prev.checkpoints[*i];
  out.words = prev.words;
  out.words.truncate(k.word_count);
  out.checkpoints = prev.checkpoints;
  out.checkpoints.truncate(*i + 1);
  return ResumePoint{k.sender_rows, k.receive_events, k.cycle};
}

// The sender rows from `at.row` on, the receive events from `at.event` on and
// the return word, appended to `out` from cycle `at.cycle`.
template <class Rows, class Events>
Status encode_rest(const Rows& sender_rows, const Events& receive_events, std::uint32_t horizon, const ResumePoint& at,
                   EncodedSchedule& encoded) {
  const std::size_t row_count = sender_rows.len();
  ProgramEmitter out{encoded.words, at.cycle};
  std::size_t next_event = at.event;
  const auto events = [&](std::size_t i) { return position(receive_events, i); };
  for (std::size_t r = at.row; r < row_count; ++r) {
    const ScheduledSenderRow& row = sender_rows[r];
    const std::size_t before_row = count_at_most(receive_events, row.start, next_event);
    // Events left behind by an overlapping earlier row: this row would start
    // before the current cycle.
    if (before_row < next_event) return fail(ScheduleReason::PlanDelayOrder);
    CheckpointSink sink{&encoded.checkpoints, r, next_event};
    TRY(receive_run(out, events(next_event), events(before_row), row.start, PairAlignment::EvenWord, &sink));
    const std::size_t within_row = std::max(before_row, count_at_most(receive_events, row.end, before_row));
    TRY(sender_message(out, row, events(before_row), events(within_row)));
    next_event = within_row;
    encoded.checkpoints.push(Checkpoint{.limit = 0,
                                        .after_pair = 0,
                                        .sender_rows = checkpoint_rows(r + 1),
                                        .receive_events = checkpoint_count(within_row),
                                        .word_count = checkpoint_count(encoded.words.len()),
                                        .cycle = out.cycle});
  }
  CheckpointSink sink{&encoded.checkpoints, row_count, next_event};
  TRY(receive_run(out, events(next_event), events(receive_events.len()), horizon, PairAlignment::EvenWord, &sink));
  encoded.words.push(RETURN_WORD);
  return {};
}

}  // namespace

std::expected<EncodedSchedule, ExchangeError> build_scheduled_program(const Chunked<ScheduledSenderRow>& sender_rows,
                                                                      const Chunked<ReceiveEvent>& receive_events,
                                                                      std::uint32_t horizon,
                                                                      const EncodingBase* base) {
  EncodedSchedule out;
  TRY(build_scheduled_program_into(sender_rows, receive_events, horizon, base, out));
  return out;
}

std::expected<void, ExchangeError> build_scheduled_program_into(const Chunked<ScheduledSenderRow>& sender_rows,
                                                                const Chunked<ReceiveEvent>& receive_events,
                                                                std::uint32_t horizon, const EncodingBase* base,
                                                                EncodedSchedule& out) {
  out.words.truncate(0);
  out.checkpoints.truncate(0);
  const std::size_t event_count = receive_events.len();
  if (base != nullptr && base->encoded == nullptr) base = nullptr;

  // Never split a group of coincident events between checked and unchecked.
  std::size_t stable = 0;
  if (base != nullptr) {
    stable = std::min(event_count, base->receive_prefix);
    if (stable > 0 && stable < event_count) {
      while (stable > 0 && receive_events[stable - 1].cycle == receive_events[stable].cycle) --stable;
    }
  }
  TRY(check_coincidences(receive_events, stable));

  ResumePoint at;
  if (base != nullptr) at = resume_from(*base, sender_rows, receive_events, horizon, out);
  TRY(encode_rest(sender_rows, receive_events, horizon, at, out));
  return {};
}

std::optional<std::size_t> resume_checkpoint(const EncodingBase& base, const SplitSequence<ScheduledSenderRow>& rows,
                                             const SplitSequence<ReceiveEvent>& events, std::uint32_t horizon) {
  if (base.encoded == nullptr) return std::nullopt;
  return last_usable_checkpoint(base, rows, events, horizon);
}

std::expected<std::uint32_t, ExchangeError> build_program_tail(const SplitSequence<ScheduledSenderRow>& sender_rows,
                                                               const SplitSequence<ReceiveEvent>& receive_events,
                                                               std::uint32_t horizon, const Checkpoint& from,
                                                               ProgramTail& out) {
  // Contiguous copies of the lists from the checkpoint on read faster than
  // the split lists themselves.
  sender_rows.copy_from(from.sender_rows, out.rows);
  receive_events.copy_from(from.receive_events, out.events);
  const OffsetSpan<ScheduledSenderRow> rows{out.rows, from.sender_rows};
  const OffsetSpan<ReceiveEvent> events{out.events, from.receive_events};
  EncodedSchedule& encoded = out.encoded;
  encoded.words.truncate(0);
  encoded.checkpoints.truncate(0);
  // Events before `from` were checked when the program they came from was
  // encoded, and no coincident group straddles a usable checkpoint.
  TRY(check_coincidences(events, from.receive_events));
  // A word standing in for the program before `from`, so that word positions
  // keep their parity.
  const std::uint32_t pad = from.word_count & 1u;
  if (pad != 0) encoded.words.push(RETURN_WORD);
  TRY(encode_rest(rows, events, horizon, ResumePoint{from.sender_rows, from.receive_events, from.cycle}, encoded));
  for (std::size_t i = 0; i < encoded.checkpoints.len(); ++i) {
    Checkpoint k = encoded.checkpoints[i];
    k.word_count += from.word_count - pad;
    encoded.checkpoints.set(i, k);
  }
  return pad;
}

namespace {

// Runs `step` on an emitter over `words` from `cycle`: on success `cycle`
// becomes the cycle it reached; on failure the words are cut back to where
// they were and `cycle` is left alone (what else the step moved, the caller
// puts back).
template <class W, class Step>
Status write_or_undo(W& words, std::uint32_t& cycle, Step&& step) {
  const std::size_t word_count = words.len();
  Emitter<W> out{words, cycle};
  Status status = step(out);
  if (status)
    cycle = out.cycle;
  else
    words.truncate(word_count);
  return status;
}

}  // namespace

std::expected<void, ExchangeError> append_receive_events_record(Chunked<std::uint32_t>& words, std::uint32_t& cycle,
                                                                std::span<const ReceiveEvent> events,
                                                                std::uint32_t until, PairAlignment alignment,
                                                                CheckpointSink* sink) {
  Chunked<Checkpoint>* checkpoints = sink != nullptr ? sink->checkpoints : nullptr;
  const std::size_t checkpoint_count = checkpoints != nullptr ? checkpoints->len() : 0;
  Status status = write_or_undo(words, cycle, [&](ProgramEmitter& out) {
    return receive_run(out, events.begin(), events.end(), until, alignment, sink);
  });
  if (!status && checkpoints != nullptr) checkpoints->truncate(checkpoint_count);
  return status;
}

std::expected<void, ExchangeError> append_receive_events_record(RowWords& words, std::uint32_t& cycle,
                                                                std::span<const ReceiveEvent> events,
                                                                std::uint32_t until, PairAlignment alignment) {
  return write_or_undo(words, cycle, [&](Emitter<RowWords>& out) {
    return receive_run(out, events.begin(), events.end(), until, alignment, nullptr);
  });
}

std::expected<void, ExchangeError> append_sender_message(Chunked<std::uint32_t>& words, std::uint32_t& cycle,
                                                         const ScheduledSenderRow& row,
                                                         std::span<const ReceiveEvent> events) {
  return write_or_undo(words, cycle,
                       [&](ProgramEmitter& out) { return sender_message(out, row, events.begin(), events.end()); });
}

std::expected<void, ExchangeError> emit_sender_words(Chunked<std::uint32_t>& words, std::uint32_t& cycle,
                                                     std::uint32_t template_word, std::uint8_t control,
                                                     PayloadProgress& payload, std::uint32_t count,
                                                     PairAlignment alignment) {
  const PayloadProgress before = payload;
  Status status = write_or_undo(words, cycle, [&](ProgramEmitter& out) {
    return sender_words(out, template_word, control, payload, count, alignment);
  });
  if (!status) payload = before;
  return status;
}

}  // namespace kel_exchange::encoding
