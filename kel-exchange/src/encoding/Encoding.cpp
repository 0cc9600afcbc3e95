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

// How far an emission had got: the words written and the cycle reached.
// Restoring it undoes everything the emission wrote.
struct OutputMark {
  std::size_t word_count;
  std::uint32_t cycle;

  void restore(Words& words, std::uint32_t& at) const {
    words.truncate(word_count);
    at = cycle;
  }
};

void push_delays(Words& words, std::uint32_t cycles) {
  while (cycles > 0) {
    const std::uint32_t d = std::min(cycles, kMaxDelayCycles);
    words.push(unchecked::delay_word(d));
    cycles -= d;
  }
}

// The Pic event and the Xpic event of two coincident controls, in that order.
struct ControlPair {
  const ReceiveEvent* pic;
  const ReceiveEvent* xpic;
};

std::expected<ControlPair, ExchangeError> split_control_pair(const ReceiveEvent& a, const ReceiveEvent& b) {
  const bool a_xpic = is_xpic_kind(a.kind);
  const bool b_xpic = is_xpic_kind(b.kind);
  if (a_xpic && b_xpic) return fail(ScheduleReason::SendpicpPicControl);
  if (!a_xpic && !b_xpic) return fail(ScheduleReason::SendpicpXpicControl);
  if (a.cycle != b.cycle) return fail(ScheduleReason::SendpicpEventTime);
  return a_xpic ? ControlPair{&b, &a} : ControlPair{&a, &b};
}

// A paired send carrying the pair's two controls.
void push_paired_send(Words& words, std::uint32_t items, std::uint8_t control, std::uint32_t address_field,
                      const ControlPair& pair) {
  const auto [w1, w2] = unchecked::paired_send_words(items, control, address_field, pair.pic->word, pair.xpic->word);
  words.push(w1);
  words.push(w2);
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

// Number of events whose cycle is at most `x`, found from `from`: galloping,
// since the answer is usually a few events on. Falls back to a bisection
// below `from` when the event before it is already beyond `x`; a resumed list
// holds nothing before its checkpoint, whose events all come before any
// later row's start.
template <class Events>
std::size_t count_at_most(const Events& events, std::uint32_t x, std::size_t from) {
  const auto at_most = [x](const ReceiveEvent& e) { return e.cycle <= x; };
  const std::size_t first = first_index(events);
  if (from > first && !at_most(events[from - 1])) return bisect_partition_point(events, at_most, first, from);
  return gallop_partition_point(events, at_most, from, events.len());
}

// A single receive control at cycle v, issued by a Pic or Xpic word whose
// advance reaches v (after a delay run when v is further than one word reaches).
Status emit_single_control(Words& words, std::uint32_t& g, const ReceiveEvent& e) {
  const std::uint32_t v = e.cycle;
  if (v < g) return fail(ScheduleReason::ReceiveEventOrder);
  if (v == g) return fail(ScheduleReason::ReceiveControlIssueInterval);
  const bool pic = is_pic_word(e.word);
  if (!pic && !is_xpic_word(e.word)) return fail(ScheduleReason::ReceiveTimedEvent);
  const std::uint32_t max_advance = pic ? kMaxPicAdvance : kMaxXpicAdvance;
  std::uint32_t advance = v - g;
  if (advance > max_advance) {
    push_delays(words, advance - max_advance);
    advance = max_advance;
  }
  words.push(pic ? unchecked::with_pic_advance(e.word, advance) : unchecked::with_xpic_advance(e.word, advance));
  g = v;
  return {};
}

// Two coincident controls at cycle v ride on a carrier paired send that
// starts at v - 1 and lasts up to `limit`.
Status emit_control_pair(Words& words, std::uint32_t& g, const ReceiveEvent& a, const ReceiveEvent& b,
                         std::uint32_t limit, bool align) {
  const std::uint32_t v = a.cycle;
  if (v == 0) return fail(ScheduleReason::ReceiveControlAtPhaseEntry);
  if (v - 1 < g) return fail(ScheduleReason::PlanDelayOrder);
  const std::uint32_t fill = v - 1 - g;
  if (!align) {
    push_delays(words, fill);
  } else if (fill > 0) {
    std::uint32_t count = fill / kMaxDelayCycles + (fill % kMaxDelayCycles != 0 ? 1 : 0);
    if (is_odd(words.len() + count)) ++count;
    if (count > fill) return fail(ScheduleReason::SendpicpInstructionAlignment);
    // Each delay as long as possible while every later one keeps a cycle.
    std::uint32_t left = fill;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t d = std::min(kMaxDelayCycles, left - (count - 1 - i));
      words.push(unchecked::delay_word(d));
      left -= d;
    }
  } else if (is_odd(words.len())) {
    return fail(ScheduleReason::SendpicpInstructionAlignment);
  }
  g = v - 1;
  if (limit < g) return fail(ScheduleReason::ReceiveControlOrder);
  if (limit == g) return fail(ScheduleReason::EmptySendpicpInterval);
  const ControlPair pair = TRY(split_control_pair(a, b));
  const std::uint32_t items = std::min<std::uint32_t>(limit - g, kMaxSendItems);
  push_paired_send(words, items, 0, 0, pair);
  g += items;
  return {};
}

// The run of receive controls [first, last) followed by delays up to `until`.
template <class It>
Status receive_run(Words& words, std::uint32_t& g, It first, It last, std::uint32_t until, bool align,
                   CheckpointSink* sink) {
  It it = first;
  while (it != last) {
    const ReceiveEvent& e = *it;
    const auto [next, group] = coincident_run(it, last);
    std::uint32_t limit = until;
    if (next != last) limit = next->cycle == 0 ? 0 : next->cycle - 1;
    std::uint32_t after_pair = 0;
    if (group == 1) {
      TRY(emit_single_control(words, g, e));
    } else if (group == 2) {
      TRY(emit_control_pair(words, g, e, *(it + 1), limit, align));
      after_pair = 1;
    } else {
      return fail(ScheduleReason::IncompatibleSimultaneousReceiveControls);
    }
    if (sink != nullptr && sink->checkpoints != nullptr) {
      sink->checkpoints->push(Checkpoint{.after_pair = after_pair,
                                         .limit = limit,
                                         .sender_rows = checkpoint_count(sink->sender_rows),
                                         .receive_events = checkpoint_count(sink->events_before +
                                                                            static_cast<std::size_t>(next - first)),
                                         .word_count = checkpoint_count(words.len()),
                                         .cycle = g});
    }
    it = next;
  }
  if (until < g) return fail(ScheduleReason::PlanDelayOrder);
  push_delays(words, until - g);
  g = until;
  return {};
}

// Send words for `q` items; see `emit_sender_words`.
Status sender_words(Words& words, std::uint32_t& g, std::uint32_t templ, std::uint8_t control, PayloadProgress& payload,
                    std::uint32_t q, bool align) {
  control &= kSendControlMask;
  if (payload.remaining < q) return fail(ScheduleReason::SenderPayloadOverflow);
  if (q == 0) {
    // A control rides one cycle after its send word starts, so it cannot
    // land on the first payload cycle.
    if (!payload.started) return fail(ScheduleReason::UnencodableInitialSendControl);
    if (align && is_odd(words.len())) return fail(ScheduleReason::SendpicpInstructionAlignment);
    return {};
  }
  const std::uint32_t first = std::min(q, payload.started ? kMaxContinuationItems : kMaxSendItems);
  const std::uint32_t rest = q - first;
  const std::uint32_t pieces = 1 + rest / kMaxContinuationItems + (rest % kMaxContinuationItems != 0 ? 1 : 0);
  std::uint32_t split = pieces;  // index of the piece cut into 1 + remainder, if any
  if (align && is_odd(words.len() + pieces)) {
    const std::uint32_t last =
        rest == 0 ? first : (rest % kMaxContinuationItems == 0 ? kMaxContinuationItems : rest % kMaxContinuationItems);
    if (last > 1) {
      split = pieces - 1;
    } else if (pieces >= 2) {
      split = pieces - 2;  // every piece before the last is a full first or continuation piece
    } else {
      return fail(ScheduleReason::SendpicpInstructionAlignment);
    }
  }
  if (!is_first_send_word(templ) && !payload.started) return fail(ScheduleReason::InitialSendSize);
  const auto emit_piece = [&](std::uint32_t n) {
    if (!payload.started) {
      words.push(unchecked::with_send_items(templ, n));
      payload.started = true;
    } else {
      words.push(continuation_send_word(n, control));
    }
    g += n;
    payload.remaining -= n;
    payload.address_offset += n;
  };
  std::uint32_t left = rest;
  for (std::uint32_t i = 0; i < pieces; ++i) {
    std::uint32_t n = first;
    if (i > 0) {
      n = std::min(left, kMaxContinuationItems);
      left -= n;
    }
    if (i == split) {
      emit_piece(1);
      emit_piece(n - 1);
    } else {
      emit_piece(n);
    }
  }
  if (align && is_odd(words.len())) return fail(ScheduleReason::SendpicpInstructionAlignment);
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
  for (const std::uint32_t w : row.words) {
    std::uint32_t n = 0;
    if (is_first_send_word(w)) {
      if (seen) return fail(ScheduleReason::MultipleInitialSends);
      seen = true;
      found.word = w;
      n = send_items(w);
    } else if (is_continuation_send_word(w)) {
      n = continuation_items(w);
    } else {
      continue;
    }
    found.total = TRY(checked_add(found.total, n, ScheduleReason::SenderPayloadOverflow));
  }
  if (!seen) return fail(ScheduleReason::SenderPayload);
  return found;
}

// The send word carrying the group of one or two controls at `it`, for at
// most `x` cycles (the room up to the next group, relative to `g`).
template <class It>
Status carry_controls(Words& words, std::uint32_t& g, const SendTemplate& templ, PayloadProgress& payload, It it,
                      std::size_t group, std::uint32_t x) {
  const ReceiveEvent& e = *it;
  std::uint32_t items = std::min(x, payload.remaining);
  if (items == 0) return fail(ScheduleReason::EmptyReceiveControlContinuation);
  items = std::min(items, kMaxSendItems);

  if (group == 1) {
    words.push(unchecked::control_send_word(items, e.word, is_pic_kind(e.kind)));
  } else {
    const std::uint32_t address = send_address_field(templ.word);
    const std::uint32_t source =
        TRY(checked_add(address, payload.address_offset, ScheduleReason::SendpicpSourceOverflow));
    if (source > kMaxSendAddressField) return fail(ScheduleReason::SendpicpOperand);
    const ControlPair pair = TRY(split_control_pair(e, *(it + 1)));
    push_paired_send(words, items, send_control(templ.word), source, pair);
  }
  g += items;
  payload.remaining -= items;
  payload.address_offset += items;
  return {};
}

// The payload left after the last control, up to the row's end. Inlined into
// each instantiation of `sender_message`, as it was when there was one.
[[gnu::always_inline]] inline Status finish_payload(Words& words, std::uint32_t& g, const SendTemplate& templ,
                                                    PayloadProgress& payload, std::uint32_t row_end) {
  if (!payload.started) {
    if (!is_first_send_word(templ.word) || payload.remaining == 0) return fail(ScheduleReason::InitialSendSize);
    const std::uint32_t n = std::min(payload.remaining, kMaxSendItems);
    g = TRY(checked_add(g, n, ScheduleReason::SenderPayloadHorizon));
    words.push(unchecked::with_send_items(templ.word, n));
    payload.remaining -= n;
  }
  const std::uint8_t control = send_control(templ.word);
  while (payload.remaining > 0) {
    const std::uint32_t n = std::min(payload.remaining, kMaxContinuationItems);
    g = TRY(checked_add(g, n, ScheduleReason::SenderPayloadHorizon));
    words.push(continuation_send_word(n, control));
    payload.remaining -= n;
  }
  if (g != row_end) return fail(ScheduleReason::SenderPayloadHorizon);
  return {};
}

// One sender row over [row.start, row.end) carrying the controls [first, last).
template <class It>
Status sender_message(Words& words, std::uint32_t& g, const ScheduledSenderRow& row, It first, It last) {
  if (row.start < g) return fail(ScheduleReason::PlanDelayOrder);
  push_delays(words, row.start - g);
  g = row.start;

  const SendTemplate templ = TRY(send_template(row));
  const std::uint8_t control = send_control(templ.word);
  PayloadProgress payload{.remaining = templ.total, .address_offset = 0, .started = false};
  It it = first;
  while (it != last) {
    const std::uint32_t u = it->cycle;
    const auto [next, group] = coincident_run(it, last);
    if (group > 2) return fail(ScheduleReason::IncompatibleSimultaneousReceiveControls);
    if (u == 0) return fail(ScheduleReason::SendControlAtPhaseEntry);
    if (u - 1 < g) return fail(ScheduleReason::SendControlOrder);
    if (u - 1 - g >= payload.remaining) return fail(ScheduleReason::SendControlBeyondPayload);
    TRY(sender_words(words, g, templ.word, control, payload, u - 1 - g, group == 2));

    std::uint32_t x = row.end;
    bool next_is_pair = false;
    if (next != last) {
      x = next->cycle == 0 ? 0 : next->cycle - 1;
      next_is_pair = next + 1 != last && (next + 1)->cycle == next->cycle;
    }
    if (x < g) return fail(ScheduleReason::SendControlOrder);
    x -= g;
    // Leave a cycle for a one-item piece that puts the next pair at an even word.
    if (next_is_pair && x > 1 && is_odd(words.len() + group)) --x;
    TRY(carry_controls(words, g, templ, payload, it, group, x));
    it = next;
  }
  return finish_payload(words, g, templ, payload, row.end);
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
  std::uint32_t l = k.sender_rows < rows.len() ? rows[k.sender_rows].start : horizon;
  if (k.cycle > l) return false;
  const bool has_next_event = k.receive_events < events.len();
  if (has_next_event && k.cycle >= events[k.receive_events].cycle) return false;
  if (k.receive_events >= 1 && events[k.receive_events - 1].cycle >= l) return false;
  if (k.after_pair == 1) {
    // The carrier's length depended on the limit it saw: resume only where the
    // same limit holds again.
    if (has_next_event && events[k.receive_events].cycle <= l) l = events[k.receive_events].cycle - 1;
    if (l != k.limit) return false;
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
                   EncodedSchedule& out) {
  const std::size_t row_count = sender_rows.len();
  std::uint32_t g = at.cycle;
  std::size_t ev = at.event;
  const auto events = [&](std::size_t i) { return position(receive_events, i); };
  for (std::size_t r = at.row; r < row_count; ++r) {
    const ScheduledSenderRow& row = sender_rows[r];
    const std::size_t lo = count_at_most(receive_events, row.start, ev);
    // Events left behind by an overlapping earlier row: this row would start
    // before the current cycle.
    if (lo < ev) return fail(ScheduleReason::PlanDelayOrder);
    CheckpointSink sink{&out.checkpoints, r, ev};
    TRY(receive_run(out.words, g, events(ev), events(lo), row.start, true, &sink));
    const std::size_t hi = std::max(lo, count_at_most(receive_events, row.end, lo));
    TRY(sender_message(out.words, g, row, events(lo), events(hi)));
    ev = hi;
    out.checkpoints.push(Checkpoint{.after_pair = 0,
                                    .limit = 0,
                                    .sender_rows = checkpoint_count(r + 1),
                                    .receive_events = checkpoint_count(hi),
                                    .word_count = checkpoint_count(out.words.len()),
                                    .cycle = g});
  }
  CheckpointSink sink{&out.checkpoints, row_count, ev};
  TRY(receive_run(out.words, g, events(ev), events(receive_events.len()), horizon, true, &sink));
  out.words.push(RETURN_WORD);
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

std::expected<void, ExchangeError> append_receive_events_record(Chunked<std::uint32_t>& words, std::uint32_t& cycle,
                                                                std::span<const ReceiveEvent> events,
                                                                std::uint32_t until, bool align,
                                                                CheckpointSink* sink) {
  const OutputMark mark{words.len(), cycle};
  Chunked<Checkpoint>* checkpoints = sink != nullptr ? sink->checkpoints : nullptr;
  const std::size_t checkpoint_count = checkpoints != nullptr ? checkpoints->len() : 0;
  Status status = receive_run(words, cycle, events.begin(), events.end(), until, align, sink);
  if (!status) {
    mark.restore(words, cycle);
    if (checkpoints != nullptr) checkpoints->truncate(checkpoint_count);
  }
  return status;
}

std::expected<void, ExchangeError> append_sender_message(Chunked<std::uint32_t>& words, std::uint32_t& cycle,
                                                         const ScheduledSenderRow& row,
                                                         std::span<const ReceiveEvent> events) {
  const OutputMark mark{words.len(), cycle};
  Status status = sender_message(words, cycle, row, events.begin(), events.end());
  if (!status) mark.restore(words, cycle);
  return status;
}

std::expected<void, ExchangeError> emit_sender_words(Chunked<std::uint32_t>& words, std::uint32_t& cycle,
                                                     std::uint32_t template_word, std::uint8_t control,
                                                     PayloadProgress& payload, std::uint32_t count, bool align) {
  const OutputMark mark{words.len(), cycle};
  const PayloadProgress before = payload;
  Status status = sender_words(words, cycle, template_word, control, payload, count, align);
  if (!status) {
    mark.restore(words, cycle);
    payload = before;
  }
  return status;
}

}  // namespace kel_exchange::encoding
