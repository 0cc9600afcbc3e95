// Multicast and paired multicast routes. A multicast starts sending once the
// slowest receiver's multiplexer can follow and sets each receiver's source
// one cycle after its lead time. A paired multicast sends 64-bit items from a
// tile pair to complete tile pairs; its receiver rows switch the receive
// format around the payload and are encoded like any run of receive events.
#include "kel_exchange/MulticastPlan.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ReceiverRowTail.h"
#include "RouteTiming.h"
#include "encoding/EncodingSteps.h"
#include "kel_exchange/ReceiveEvent.h"
#include "kel_exchange/RouteEvents.h"
#include "kel_exchange/SenderRowEditing.h"
#include "kel_exchange/Topology.h"
#include "kel_exchange/encoding/Encoding.h"
#include "kel_runtime/SmallVector.h"
#include "kel_runtime/Try.h"

namespace kel_exchange {

namespace {

/// First cycle that neither a sender delay nor an Xpic advance can reach.
constexpr std::int64_t kMulticastCycleLimit = 4096;
/// Placeholder pointer value of multicast receiver rows; the caller patches in
/// the destination address.
constexpr std::uint32_t kMulticastPointerPlaceholder = 0x14000;
/// A sender row spans at least this many cycles.
constexpr std::uint32_t kMinimumSenderRowCycles = 6;
/// Pic format values announcing a paired format in either direction.
constexpr std::uint32_t kFormatTowardsHigher = kPicFormatFlag | 1;
constexpr std::uint32_t kFormatTowardsLower = kPicFormatFlag | 2;
constexpr std::uint32_t kFormatEnd = kPicFormatFlag;
/// Xpic value releasing the multiplexer at the end of a paired format.
constexpr std::uint32_t kPairedRelease = kXpicPairedFlag | kXpicNoSource;
/// Cycles a paired receiver row continues after its format ends.
constexpr std::uint32_t kPairedRowTail = 7;
/// Largest format end cycle that leaves room for that tail.
constexpr std::uint64_t kLatestPairedFormatEnd = 0xFFFFFFF8;

/// Whether the list repeats a tile or names one outside the topology. Most
/// lists are short, so only long ones pay for a bitmap.
bool has_invalid_receiver(std::span<const std::uint16_t> receivers, std::size_t tile_count) {
  constexpr std::size_t kScanLimit = 8;
  if (receivers.size() <= kScanLimit) {
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      if (receivers[i] >= tile_count) return true;
      for (std::size_t j = 0; j < i; ++j)
        if (receivers[j] == receivers[i]) return true;
    }
    return false;
  }
  std::vector<std::uint64_t> seen((tile_count + 63) / 64, 0);
  for (std::uint16_t receiver : receivers) {
    if (receiver >= tile_count) return true;
    std::uint64_t& bits = seen[receiver / 64];
    const std::uint64_t bit = std::uint64_t{1} << (receiver % 64);
    if ((bits & bit) != 0) return true;
    bits |= bit;
  }
  return false;
}

struct TimedControl {
  std::uint64_t cycle;
  std::uint32_t word;
  ReceiveEventKind kind;
};

}  // namespace

std::string receiver_list_text(std::span<const std::uint16_t> receivers) {
  std::string text = "[";
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(receivers[i]);
  }
  text += ']';
  return text;
}

std::expected<MulticastPlan, ExchangeError> Topology::multicast(std::uint16_t sender,
                                                                std::span<const std::uint16_t> receivers,
                                                                std::uint32_t count,
                                                                std::uint32_t schedule_offset) const {
  MulticastPlan plan;
  TRY(multicast_into(sender, receivers, count, schedule_offset, plan));
  return plan;
}

namespace {

/// Checks a multicast of `count` words and writes its sender row into `out`;
/// the cycle of its first send.
std::expected<std::int64_t, ExchangeError> multicast_sender_row(const Topology& topology, std::uint16_t sender,
                                                                std::span<const std::uint16_t> receivers,
                                                                std::uint32_t count, std::uint32_t schedule_offset,
                                                                ExchangeRow& out) {
  if (count < 1 || count > kMaxExchangeWords) return std::unexpected(ExchangeError::count(count));
  const std::uint16_t s = TRY(topology.physical(sender));
  if (receivers.empty() || (receivers.size() == 1 && receivers[0] == sender))
    return std::unexpected(ExchangeError::receiver_set());
  if (has_invalid_receiver(receivers, topology.tile_count())) return std::unexpected(ExchangeError::receiver_set());
  const std::vector<std::uint16_t>& physical = topology.logical_to_physical();

  // Lead times first: the send waits for the receiver that needs the longest.
  // They are cheap to compute, so the rows compute them again.
  std::int32_t earliest_lead = std::numeric_limits<std::int32_t>::max();
  for (const std::uint16_t receiver : receivers)
    earliest_lead = std::min(earliest_lead, time_to_mux(s, physical[receiver]));
  const std::int64_t first_send =
      std::max<std::int64_t>(0, -static_cast<std::int64_t>(earliest_lead)) + std::int64_t{schedule_offset};
  if (first_send >= kMulticastCycleLimit)
    return std::unexpected(ExchangeError::schedule(ScheduleReason::MulticastStartCycle));
  const auto start = static_cast<std::uint32_t>(first_send);
  const auto control =
      static_cast<std::uint8_t>(receivers.size() == 1 ? direction(s, physical[receivers[0]]).code : 3u);

  std::size_t n = 0;
  out = ExchangeRow{};
  out[n++] = ROW_SYNC_WORD;
  if (start > 0) out[n++] = delay_word(start);
  const std::uint32_t first_items = std::min(count, kMaxSendItems);
  if (first_items == 0) return std::unexpected(ExchangeError::schedule(ScheduleReason::SendInstructionOperand));
  out[n++] = first_send_word(first_items, control);
  if (count > kMaxSendItems) out[n++] = continuation_send_word(count - kMaxSendItems, control);
  if (start + count < kMinimumSenderRowCycles) out[n++] = delay_word(kMinimumSenderRowCycles - start - count);
  out[n++] = RETURN_WORD;
  return first_send;
}

/// The cycle at which receiver `r` (physical) of a multicast from `s` whose
/// first send is at `first_send` selects its source, less one.
[[gnu::always_inline]] inline std::expected<std::uint32_t, ExchangeError> multicast_receive_issue(
    std::uint16_t s, std::uint16_t r, std::int64_t first_send) {
  // Non-negative: the first send covers the most negative lead time.
  const std::int64_t issue = std::int64_t{time_to_mux(s, r)} + first_send;
  if (issue >= kMulticastCycleLimit)
    return std::unexpected(ExchangeError::schedule(ScheduleReason::MulticastReceiveCycle));
  return static_cast<std::uint32_t>(issue);
}

}  // namespace

std::expected<void, ExchangeError> Topology::multicast_into(std::uint16_t sender,
                                                            std::span<const std::uint16_t> receivers,
                                                            std::uint32_t count, std::uint32_t schedule_offset,
                                                            MulticastPlan& plan) const {
  const std::int64_t first_send =
      TRY(multicast_sender_row(*this, sender, receivers, count, schedule_offset, plan.sender_row));
  const std::uint16_t s = logical_to_physical_[sender];
  plan.receiver_rows.clear();
  plan.receiver_rows.reserve(receivers.size());
  for (const std::uint16_t receiver : receivers) {
    const std::uint16_t r = logical_to_physical_[receiver];
    const std::uint32_t issue = TRY(multicast_receive_issue(s, r, first_send));
    ExchangeRow row{};
    row[0] = ROW_SYNC_WORD;
    row[1] = xpic_word(s & kXpicSourceMask, issue + 1);
    detail::write_receiver_row_tail(std::span<std::uint32_t, 4>(row.data() + 2, 4), count, route_row(r),
                                    kMulticastPointerPlaceholder);
    plan.receiver_rows.push_back(row);
  }

  log_multicast_route(sender, receivers, count, schedule_offset);
  return {};
}

std::expected<MulticastPlan, ExchangeError> Topology::paired_multicast(std::uint16_t sender,
                                                                       std::span<const std::uint16_t> receivers,
                                                                       std::uint32_t count) const {
  if (count < kMaxSendItems || count > kMaxExchangeWords) return std::unexpected(ExchangeError::count(count));
  if (receivers.empty() || receivers.size() % 2 != 0) return std::unexpected(ExchangeError::receiver_set());
  // Membership only: a sorted copy answers it, inline for the usual few.
  constexpr std::size_t kInlineMembers = 8;
  kel_runtime::SmallVector<std::uint16_t, kInlineMembers> members(receivers.begin(), receivers.end());
  std::sort(members.begin(), members.end());
  const auto contains = [&](std::uint16_t tile) { return std::binary_search(members.begin(), members.end(), tile); };
  if (std::adjacent_find(members.begin(), members.end()) != members.end() || contains(sender))
    return std::unexpected(ExchangeError::receiver_set());
  const std::uint16_t sender_partner = TRY(paired_logical(sender));
  if (contains(sender_partner)) return std::unexpected(ExchangeError::receiver_set());
  for (std::uint16_t receiver : receivers) {
    const auto partner = paired_logical(receiver);
    if (!partner || !contains(*partner)) return std::unexpected(ExchangeError::receiver_set());
  }

  // Checked and logged as a multicast of its items, whose receiver rows it
  // does not need: its own replace them.
  MulticastPlan plan;
  const std::int64_t first_send = TRY(multicast_sender_row(*this, sender, receivers, count, 0, plan.sender_row));
  const std::uint16_t s = logical_to_physical_[sender];
  for (const std::uint16_t receiver : receivers)
    static_cast<void>(TRY(multicast_receive_issue(s, logical_to_physical_[receiver], first_send)));
  log_multicast_route(sender, receivers, count, 0);
  plan.receiver_rows.resize(receivers.size());
  const std::uint32_t paired_control =
      receivers.size() == 2 ? (direction(s, logical_to_physical_[receivers[0]]).code | kSendControlPaired) : 7u;
  TRY(set_sender_control(plan.sender_row, static_cast<std::uint8_t>(paired_control)));

  // Both tiles of a receiving pair must be ready; the rows share the lead
  // time of the pair that is ready first.
  std::int32_t common_minimum = std::numeric_limits<std::int32_t>::max();
  for (std::uint16_t receiver : receivers) {
    const std::uint16_t r = logical_to_physical_[receiver];
    common_minimum = std::min(common_minimum, std::max(time_to_mux(s, r), time_to_mux(s, physical::pair_partner(r))));
  }
  for (std::size_t i = 0; i < receivers.size(); ++i)
    plan.receiver_rows[i] = TRY(paired_receiver_row(sender, receivers[i], count, common_minimum));
  return plan;
}

std::expected<ExchangeRow, ExchangeError> Topology::paired_receiver_row(std::uint16_t sender, std::uint16_t receiver,
                                                                        std::uint32_t count,
                                                                        std::int32_t common_minimum) const {
  const std::uint16_t s = TRY(physical(sender));
  const std::uint16_t r = TRY(physical(receiver));
  // 64-bit arithmetic: the common minimum is the caller's and may be extreme.
  const std::int64_t own_lead = time_to_mux(s, r);
  const std::int64_t partner_lead = time_to_mux(s, physical::pair_partner(r));
  const std::int64_t source =
      std::max(own_lead, partner_lead) + std::max<std::int64_t>(0, 1 - std::int64_t{common_minimum});
  if (source < 0) return std::unexpected(ExchangeError::schedule(ScheduleReason::PairedSourceTiming));
  const auto p = static_cast<std::uint64_t>(source);
  const std::uint64_t words = count;
  const std::uint64_t format_start = p + 2 * std::uint64_t{route_row(r)} + 51;

  std::array<TimedControl, 5> controls{};
  std::size_t n = 0;
  // Only the tile of the pair whose multiplexer is ready first selects the
  // source itself; its partner follows it.
  if (own_lead < partner_lead) {
    const std::uint32_t selected = ((s & kXpicSourceMask) ^ (r & physical::kPairBit)) | kXpicPairedFlag;
    controls[n++] = {p, unchecked::xpic_word(selected, 1), ReceiveEventKind::PairedSource};
    controls[n++] = {p + words, unchecked::xpic_word(kPairedRelease, 1), ReceiveEventKind::PairedTeardown};
  }
  const std::uint32_t format = direction(s, r).delta > 0 ? kFormatTowardsHigher : kFormatTowardsLower;
  controls[n++] = {format_start, unchecked::pic_word(format, 1), ReceiveEventKind::Format};
  controls[n++] = {format_start + 2, unchecked::pic_word(0, 1), ReceiveEventKind::PairedPointer};
  controls[n++] = {format_start + words, unchecked::pic_word(kFormatEnd, 1), ReceiveEventKind::Format};

  // Stable by cycle; an insertion sort, as there are at most five.
  for (std::size_t i = 1; i < n; ++i)
    for (std::size_t j = i; j > 0 && controls[j].cycle < controls[j - 1].cycle; --j)
      std::swap(controls[j], controls[j - 1]);
  for (std::size_t i = 1; i < n; ++i)
    if (controls[i].cycle == controls[i - 1].cycle)
      return std::unexpected(ExchangeError::schedule(ScheduleReason::PairedReceiveCoincidentControls));
  if (format_start + words > kLatestPairedFormatEnd)
    return std::unexpected(ExchangeError::schedule(ScheduleReason::PairedReceiveHorizonOverflow));
  const auto row_end = static_cast<std::uint32_t>(format_start + words + kPairedRowTail);

  std::array<ReceiveEvent, 5> events{};
  for (std::size_t i = 0; i < n; ++i)
    events[i] = ReceiveEvent{static_cast<std::uint32_t>(controls[i].cycle), controls[i].word, controls[i].kind};
  encoding::RowWords encoded;
  std::uint32_t cycle = 0;
  TRY(encoding::append_receive_events_record(encoded, cycle, std::span<const ReceiveEvent>(events.data(), n), row_end,
                                             encoding::PairAlignment::Any));
  // The sync and the return must fit around the encoded controls.
  if (encoded.len() + 2 > kRowWords)
    return std::unexpected(ExchangeError::schedule(ScheduleReason::PairedReceiveRowCapacity));
  ExchangeRow row{};
  row[0] = ROW_SYNC_WORD;
  std::copy_n(encoded.words.begin(), encoded.len(), row.begin() + 1);
  row[encoded.len() + 1] = RETURN_WORD;
  return row;
}

}  // namespace kel_exchange
