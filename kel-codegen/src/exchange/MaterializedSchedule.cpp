// Placing transfers: route choice, address patches, offset search with
// memory hazards, and the bookkeeping that the ordering heuristics read.
#include "exchange/MaterializedSchedule.h"

#include <algorithm>
#include <array>
#include <limits>

#include "exchange/PlaceScheduleOrder.h"
#include "exchange/RoutePlans.h"
#include "exchange/ScheduleStorage.h"
#include "exchange/hazards/MemorySafeTransferOffset.h"
#include "kel_codegen/exchange/LoweringProgress.h"
#include "kel_exchange/RouteEvents.h"
#include "kel_exchange/SenderRowEditing.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Saturating.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

namespace ex = kel_exchange;

namespace {

// This floor of 2^29 (536,870,912) applies after `materialization_budget` scales the per-tile sum.
constexpr std::uint64_t kMinimumBudget = std::uint64_t{1} << 29;

using kel_runtime::saturating_add;
using kel_runtime::saturating_mul;

/// Writes the destination address into the receiver row's pointer control.
std::expected<void, ExchangeLoweringError> patch_receiver_address(ex::ExchangeRow& row, std::uint32_t address) {
  // The address must be a multiple of 4, and its word index must fit the pointer field. For
  // example, address 64 gives field 16, while address 6 fails with an address error.
  if (address % 4 != 0 || address / 4 > ex::kMaxPointerField)
    return std::unexpected(ex::ExchangeError::address(address));
  const std::uint32_t field = address / 4;
  // The index advances by hand: one step past an ordinary word, two past a paired send that
  // carries a format. Only the first pointer control found is patched, and the function then
  // returns.
  for (std::size_t i = 0; i < row.size();) {
    const std::uint32_t word = row[i];
    if (!ex::is_paired_send_word(word)) {
      if (ex::is_pointer_pic_word(word)) {
        row[i] = ex::unchecked::with_pointer_field(word, field);
        return {};
      }
      i += 1;
      continue;
    }
    if (ex::paired_send_carries_format(word)) {
      i += 2;
      continue;
    }
    // A paired carrier whose second word holds the pointer.
    if (i + 1 >= row.size())
      return std::unexpected(ex::ExchangeError::schedule(ex::ScheduleReason::TruncatedSendpicpPayload));
    row[i + 1] = ex::unchecked::with_pointer_field(row[i + 1], field);
    return {};
  }
  // A row with no pointer control at all fails with an address error that names the requested
  // address.
  return std::unexpected(ex::ExchangeError::address(address));
}

/// The payload rules a placement checks first: a payload at all, no multicast
/// loopback into its own source elements, whole items of a paired transfer.
/// Inline like the other steps of `append`.
[[gnu::always_inline]] inline std::expected<void, ExchangeLoweringError> check_payload(const PendingTransfer& transfer) {
  // An empty source element list or a zero word count fails before any destination is examined.
  if (transfer.source_elements.empty() || transfer.words == 0)
    return std::unexpected(ExchangeLoweringError::unaligned_payload());
  const bool paired = transfer.width == ExchangeItemWidth::Paired64;
  const auto loopback_error = [] {
    return std::unexpected(ExchangeLoweringError::invariant(
        "multicast loopback requires separate source and destination memory elements"));
  };
  // With a single destination, sending to the source tile is rejected, whatever the addresses are.
  if (transfer.destinations.size() == 1) {
    if (transfer.destinations[0].tile == transfer.source) return loopback_error();
  } else {
    // In a multicast, a destination on the source tile is allowed only for non-paired transfers
    // whose written elements lie outside `source_elements`. `binary_search` needs that list
    // sorted.
    for (const PendingDestination& d : transfer.destinations) {
      if (d.tile != transfer.source) continue;
      if (paired) return loopback_error();
      // The callback returns false at the first destination element that is also a source element.
      // `shares` is set when the walk reports that it was stopped that way.
      const bool shares = !for_each_memory_element(d.address, transfer.words, [&](ExchangeMemoryElement e) {
        return !std::binary_search(transfer.source_elements.begin(), transfer.source_elements.end(), e);
      });
      if (shares) return loopback_error();
    }
  }
  // A paired transfer moves whole two-word items. For example, 6 words make 3 items, while 5 words
  // fail.
  if (paired && transfer.words % 2 != 0) return std::unexpected(ExchangeLoweringError::unaligned_payload());
  return {};
}

}  // namespace

// Endpoints whose tile is at or beyond `tile_count` are not counted. Such transfers add nothing to
// the budget rather than indexing past the per-tile vectors.
std::uint64_t materialization_budget(std::uint16_t tile_count, std::span<const PendingTransfer> pending) {
  std::vector<std::uint64_t> sends(tile_count), receives(tile_count);
  for (const PendingTransfer& transfer : pending) {
    if (transfer.source < tile_count) ++sends[transfer.source];
    for (const PendingDestination& d : transfer.destinations)
      if (d.tile < tile_count) ++receives[d.tile];
  }
  std::uint64_t sum = 0;
  for (std::size_t t = 0; t < tile_count; ++t) {
    const std::uint64_t s = sends[t], r = receives[t];
    // Each tile with `s` sends and `r` receives adds (s+r)*(s+3r+1). For example, s=2 and r=3 give
    // 5*12=60. Saturating arithmetic keeps huge counts at the maximum instead of wrapping.
    sum = saturating_add(sum, saturating_mul(s + r, saturating_add(saturating_add(s, saturating_mul(3, r)), 1)));
  }
  // The sum is multiplied by 4 and then raised to the floor, so the 60 above gives 240, which
  // becomes 2^29.
  return std::max(saturating_mul(sum, 4), kMinimumBudget);
}

// One pass over the transfers counts, per tile, the activities it will record, the source elements
// it reads and the destination memory elements it writes. Out-of-range tiles are skipped.
ScheduleCapacity ScheduleCapacity::of(std::uint16_t tile_count, std::span<const PendingTransfer> pending) {
  ScheduleCapacity capacity;
  capacity.reads.assign(tile_count, 0);
  capacity.writes.assign(tile_count, 0);
  capacity.activities.assign(tile_count, 0);
  capacity.transfers = pending.size();
  capacity.budget = materialization_budget(tile_count, pending);
  for (const PendingTransfer& transfer : pending) {
    // Each tile listed by `tiles()` for a transfer counts one activity on that tile.
    for (const std::uint16_t tile : transfer.tiles())
      if (tile < tile_count) ++capacity.activities[tile];
    if (transfer.source < tile_count)
      capacity.reads[transfer.source] += static_cast<std::uint32_t>(transfer.source_elements.size());
    for (const PendingDestination& d : transfer.destinations)
      if (d.tile < tile_count)
        for_each_memory_element(d.address, transfer.words, [&](ExchangeMemoryElement) {
          ++capacity.writes[d.tile];
          return true;
        });
  }
  return capacity;
}

MaterializedSchedule MaterializedSchedule::create(std::uint16_t tile_count, std::span<const PendingTransfer> pending,
                                                  ProofMode proof) {
  return create(ScheduleCapacity::of(tile_count, pending), proof);
}

MaterializedSchedule MaterializedSchedule::create(const ScheduleCapacity& capacity, ProofMode proof) {
  // The builder starts with zero tiles. `reset` then gives it the phase's tile count and budget.
  MaterializedSchedule schedule(ex::PhaseProgramBuilder::create(0), proof);
  schedule.reset(capacity, proof);
  return schedule;
}

void MaterializedSchedule::reset(const ScheduleCapacity& capacity, ProofMode proof) {
  // The tile count comes from the length of `capacity.activities`, so the reads and writes vectors
  // must be sized for the same tiles.
  const auto tile_count = static_cast<std::uint16_t>(capacity.activities.size());
  proof_ = proof;
  builder.clear(tile_count, capacity.budget);
  // Every tile starts ready to send and receive at cycle 0.
  tile_ready.assign(tile_count, TileReady{});
  // Room for every interval and activity the phase will record, so that
  // recording never grows a history or an activity list.
  memory.reset(capacity.reads, capacity.writes);
  activities.resize(tile_count);
  for (std::size_t t = 0; t < tile_count; ++t)
    if (capacity.activities[t] > 0) activities[t].reserve(capacity.activities[t]);
  order.reserve(capacity.transfers);
  // Each transfer gets an empty placement slot, which `append` fills when it places that transfer.
  placements.assign(capacity.transfers, std::nullopt);
}

void MaterializedSchedule::clear() {
  // The builder keeps its tile count but gets a zero budget. `reset` sets the real budget again.
  // `tile_ready`, `proof_` and the append scratch are left as they are; `reset` reassigns them.
  builder.clear(static_cast<std::uint16_t>(builder.tiles().size()), 0);
  memory.clear();
  for (std::vector<ExchangeActivity>& list : activities) list.clear();
  order.clear();
  placements.clear();
  horizon = 0;
  programs.reset();
}

// The steps of `append`, each to be read alone; forced inline so that the
// hot placement pays no call for the split.
[[gnu::always_inline]] inline std::optional<std::size_t> MaterializedSchedule::critical_predecessor(
    const PendingTransfer& transfer, std::uint32_t ready, std::span<const TileFrontier> frontier) const {
  // The tile whose readiness bounds this placement; ties go to the smaller tile.
  const std::uint16_t s = transfer.source;
  // The source's send readiness is the starting candidate.
  std::uint16_t critical = s;
  std::uint32_t critical_cycle = tile_ready[s].send_ready;
  const auto consider = [&](std::uint16_t tile, std::uint32_t cycle) {
    // A strictly later cycle wins, and equal cycles go to the smaller tile number. For example,
    // with source 5 ready at 10 and destination 3 receive-ready at 10, tile 3 becomes critical.
    if (cycle > critical_cycle || (cycle == critical_cycle && tile < critical)) {
      critical = tile;
      critical_cycle = cycle;
    }
  };
  if (transfer.partner) consider(*transfer.partner, tile_ready[*transfer.partner].send_ready);
  for (const PendingDestination& d : transfer.destinations) consider(d.tile, tile_ready[d.tile].receive_ready);
  // When the caller's `ready` exceeds every endpoint's readiness, the source is taken as the
  // critical tile.
  if (ready > critical_cycle) critical = s;
  const bool critical_sends = critical == s || (transfer.partner && critical == *transfer.partner);
  // A sending endpoint (the source or the partner) yields its last send, and a receiver yields its
  // last receive. The result is nullopt when that tile has none yet.
  return critical_sends ? frontier[critical].last_send : frontier[critical].last_receive;
}

bool takes_point_to_point_route(const PhaseContext& context, std::size_t x) {
  const PendingTransfer& transfer = context.pending()[x];
  // `destinations[0]` is read before the size test, so callers must pass a transfer with at least
  // one destination, as `append` checks.
  const PendingDestination& only = transfer.destinations[0];
  // All four conditions must hold. For example, one destination that is its tile's only receive
  // but sits above the tile's receive base takes the multicast route.
  return transfer.width != ExchangeItemWidth::Paired64 && transfer.destinations.size() == 1 &&
         context.receive_counts()[only.tile] == 1 && context.receive_bases()[only.tile] == only.address;
}

std::expected<void, ExchangeLoweringError> build_route_plan(const PhaseContext& context, std::size_t x,
                                                            std::span<const std::uint16_t> receivers,
                                                            ex::MulticastPlan& built) {
  const PendingTransfer& transfer = context.pending()[x];
  const ex::Topology& topology = context.topology();
  const std::uint16_t s = transfer.source;
  const bool point_to_point = takes_point_to_point_route(context, x);
  if (transfer.width == ExchangeItemWidth::Paired64) {
    // A paired transfer is routed by item, so 8 words become 4 items.
    built = TRY(topology.paired_multicast(s, receivers, transfer.words / 2));
  } else if (point_to_point) {
    const ex::PointToPointRoute route = TRY(topology.point_to_point(s, transfer.destinations[0].tile, transfer.words));
    const std::uint16_t physical = TRY(topology.physical(s));
    // The receiver row is finalised against the source's physical tile. Its address is not patched
    // below, because a point-to-point destination sits at its tile's receive base.
    const ex::ExchangeRow receiver_row = TRY(ex::finalize_point_receiver(route.receiver_template, physical));
    built.receiver_rows.clear();
    built.receiver_rows.push_back(receiver_row);
    built.sender_row = route.sender_row;
  } else {
    // The multicast is built into `built` in place, reusing the storage it already has.
    TRY(topology.multicast_into(s, receivers, transfer.words, 0, built));
  }
  // The sender row points at the first source address on every route kind.
  TRY(ex::patch_sender_address(built.sender_row, transfer.source_addresses.front()));
  if (!point_to_point) {
    // Receiver rows are patched with destinations pairwise by index. Rows or destinations beyond
    // the shorter count are left unpatched.
    const std::size_t rows = std::min(built.receiver_rows.size(), transfer.destinations.size());
    for (std::size_t i = 0; i < rows; ++i)
      TRY(patch_receiver_address(built.receiver_rows[i], transfer.destinations[i].address));
  }
  return {};
}

[[gnu::always_inline]] inline std::expected<const ex::MulticastPlan*, ExchangeLoweringError>
MaterializedSchedule::route_plan(const PhaseContext& context, std::size_t x) {
  // Taking a kept route is logged like assembling it; which event that is
  // is only worked out when the events are on.
  if (ex::route_events_enabled()) [[unlikely]] {
    if (const RoutePlans* routes = context.routes(); routes != nullptr && routes->find(x) != nullptr) {
      const PendingTransfer& transfer = context.pending()[x];
      // A paired route is assembled as a multicast of its items.
      if (takes_point_to_point_route(context, x))
        ex::log_point_to_point_route(transfer.source, transfer.destinations[0].tile, transfer.words);
      else
        ex::log_multicast_route(transfer.source, receivers_,
                                transfer.width == ExchangeItemWidth::Paired64 ? transfer.words / 2 : transfer.words, 0);
    }
  }
  // `receivers_` must already hold the destination tiles in order; `append` fills it before
  // calling.
  return kept_or_built_route_plan(context, x, receivers_, plan_);
}

[[gnu::always_inline]] inline std::expected<std::uint32_t, ExchangeLoweringError>
MaterializedSchedule::earliest_safe_offset(const PendingTransfer& transfer, std::optional<std::uint16_t> partner,
                                           std::uint32_t item_count, std::uint32_t ready) {
  const std::uint16_t source = transfer.source;
  const std::vector<std::uint16_t>& receivers = receivers_;
  ex::PreparedTransfer& prepared = prepared_;
  const bool validate = proof_ == ProofMode::AtEveryPlacement;
  // The partner is copied into local storage so that the span inside `request` refers to memory
  // that lives through the whole search.
  std::array<std::uint16_t, 1> partner_storage{};
  std::span<const std::uint16_t> partners;
  if (partner) {
    partner_storage[0] = *partner;
    partners = partner_storage;
  }

  // Search until the builder and the memory histories agree on an offset.
  // An offset the search returned is a fixed point of the search (and, with
  // `validate`, its proof is staged), so searching again from it would only
  // return it again: the loop stops as soon as the memory accepts the offset.
  const ex::TransferRequest request{source, partners, receivers, prepared, item_count};
  ex::TransferTiming& timed = timing_;
  std::uint32_t offset = ready;
  for (;;) {
    const std::uint32_t fitting =
        validate ? TRY(builder.earliest_transfer_offset(request, offset, placement_, timed))
                 : TRY(builder.earliest_transfer_offset_deferred(request, offset, placement_, timed));
    // A memory hazard can push the offset past `fitting`, and the builder is then asked again from
    // the later offset. For example, the builder fits at 40, memory moves it to 46, and the next
    // builder search starts at 46 resuming from 40; the loop ends once memory accepts the
    // builder's offset unchanged.
    offset = TRY(memory_safe_transfer_offset(memory.tiles(), transfer, fitting, timed.cycles));
    if (offset == fitting) break;
    // The tiles are as they were, so the next search moves the windows
    // this one found on from `fitting` instead of computing them afresh.
    placement_.resume_from = fitting;
  }

  // The last builder call timed the transfer at this very offset, so the
  // append merges the windows that timing computed.
  TRY(builder.append_transfer_at(request, offset, timed, placement_));
  return offset;
}

[[gnu::always_inline]] inline void MaterializedSchedule::record_placement(std::size_t x,
                                                                          const PendingTransfer& transfer,
                                                                          std::optional<std::uint16_t> partner,
                                                                          std::span<TileFrontier> frontier) {
  // `timing_` holds what `earliest_safe_offset` committed for this transfer.
  const ex::PhaseTransferTiming& timing = timing_.cycles;
  const std::uint16_t s = transfer.source;
  const auto index = static_cast<std::uint32_t>(x);
  const auto destinations = static_cast<std::uint16_t>(transfer.destinations.size());
  const std::uint32_t first_source = transfer.source_addresses.front();
  activities[s].push_back({index, timing.send_start, timing.send_end, timing.sender_horizon, first_source,
                           transfer.words, destinations, ExchangeActivityKind::Send, transfer.width});
  if (partner)
    activities[*partner].push_back({index, timing.send_start, timing.sender_horizon, timing.sender_horizon,
                                    first_source, transfer.words, destinations, ExchangeActivityKind::PartnerBusy,
                                    transfer.width});
  // The loop stops at the shorter of the destination list and the timing's per-receiver vectors.
  for (std::size_t i = 0; i < transfer.destinations.size() && i < timing.pointer_cycles.size(); ++i) {
    const PendingDestination& d = transfer.destinations[i];
    activities[d.tile].push_back({index, timing.pointer_cycles[i], timing.payload_ends[i], timing.receive_horizons[i],
                                  d.address, transfer.words, destinations, ExchangeActivityKind::Receive,
                                  transfer.width});
  }

  // The source becomes send-ready at `send_end`, while the partner stays held until
  // `sender_horizon`. Each receiver becomes ready at its own payload end.
  tile_ready[s].send_ready = timing.send_end;
  if (partner) tile_ready[*partner].send_ready = timing.sender_horizon;
  for (std::size_t i = 0; i < transfer.destinations.size() && i < timing.payload_ends.size(); ++i)
    tile_ready[transfer.destinations[i].tile].receive_ready = timing.payload_ends[i];
  // The frontier records `x` as the last send of the source and the partner, and as the last
  // receive of every destination. Later placements read these to pick critical predecessors.
  frontier[s].last_send = x;
  if (partner) frontier[*partner].last_send = x;
  for (const PendingDestination& d : transfer.destinations) frontier[d.tile].last_receive = x;
}

std::expected<std::uint32_t, ExchangeLoweringError> MaterializedSchedule::append(const PhaseContext& context,
                                                                                 std::size_t x, std::uint32_t ready,
                                                                                 std::span<TileFrontier> frontier) {
  const std::span<const PendingTransfer> pending = context.pending();
  // The placement is counted before any check, so appends that fail are counted too.
  context.count_placement();
  // Converted transfers always satisfy these; anything else would index past
  // the per-tile and per-transfer tables.
  kel_runtime::expect(x < pending.size() && x < placements.size(), "transfer index inside the phase");
  const PendingTransfer& transfer = pending[x];
  kel_runtime::expect(!transfer.destinations.empty(), "transfer has a destination");
  // Tiles are checked against the smallest per-tile table, so any tile that passes is a valid
  // index into all four tables.
  const std::size_t tables =
      std::min({tile_ready.size(), frontier.size(), context.receive_counts().size(), context.receive_bases().size()});
  for (const std::uint16_t tile : transfer.tiles())
    kel_runtime::expect(tile < tables, "endpoint tile inside the phase");
  // The critical predecessor is found before the tile readiness for this transfer is updated, so
  // it reflects the state before the placement.
  const std::optional<std::size_t> critical = critical_predecessor(transfer, ready, frontier);
  TRY(check_payload(transfer));
  const bool paired = transfer.width == ExchangeItemWidth::Paired64;
  const std::uint32_t item_count = paired ? transfer.words / 2 : transfer.words;

  // `receivers_` is rebuilt in destination order on every append; the route lookup and the offset
  // search both read it.
  receivers_.clear();
  for (const PendingDestination& d : transfer.destinations) receivers_.push_back(d.tile);
  std::optional<std::uint16_t> partner;
  if (paired) partner = TRY(context.topology().paired_logical(transfer.source));
  const ex::MulticastPlan* plan = TRY(route_plan(context, x));
  // `prepared_` is filled either from a kept timing or by reading it from the plan's rows.
  TRY(prepare_kept_route(context, x, *plan, prepared_, placement_.spare_rows));

  // The returned offset is not needed here, because `timing_` now holds the timing at that offset.
  TRY(earliest_safe_offset(transfer, partner, item_count, ready));
  const ex::PhaseTransferTiming& timing = timing_.cycles;
  // The finish is the latest of the send end and every payload end. For example, a send ending at
  // 50 with payloads ending at 48 and 55 finishes at 55.
  std::uint32_t finish = timing.send_end;
  for (const std::uint32_t end : timing.payload_ends) finish = std::max(finish, end);
  // Memory intervals are recorded only after the builder has accepted the offset, so the histories
  // match the committed placement.
  record_transfer_memory(memory.tiles(), transfer, timing);

  // Activities store the transfer index as 32 bits, so a larger index returns an overflow error.
  if (x > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(ExchangeLoweringError::overflow());
  record_placement(x, transfer, partner, frontier);
  order.push_back(x);
  placements[x] = TransferPlacement{critical, finish};
  // Progress shows how many transfers this schedule has placed so far.
  LoweringProgress::placed(order.size());
  return finish;
}

// The handed-over state is dropped at once, freeing the placement storage.
void MaterializedSchedule::release_placement_state() { static_cast<void>(take_placement_state()); }

MaterializedSchedule MaterializedSchedule::take_placement_state() {
  kel_runtime::expect(programs.has_value(),
                      "a schedule lets go of its placement state only once its programs are proved");
  // The new schedule keeps this one's proof mode. After the swaps it owns the builder, readiness,
  // memory and scratch, while this schedule is left with a zero-tile builder and empty placement
  // tables.
  MaterializedSchedule placement(ex::PhaseProgramBuilder::create(0), proof_);
  std::swap(placement.builder, builder);
  std::swap(placement.tile_ready, tile_ready);
  std::swap(placement.memory, memory);
  std::swap(placement.receivers_, receivers_);
  std::swap(placement.plan_, plan_);
  std::swap(placement.prepared_, prepared_);
  std::swap(placement.timing_, timing_);
  std::swap(placement.placement_, placement_);
  return placement;
}

std::expected<MaterializedSchedule, ExchangeLoweringError> materialize_schedule_order(
    const PhaseContext& context, std::span<const std::size_t> order, ProofMode proof) {
  // Placement and proof run in that order, and an error from either is returned unchanged.
  MaterializedSchedule schedule = TRY(place_schedule_order(context, order, proof));
  TRY(prove_schedule_programs(schedule));
  return schedule;
}

}  // namespace kel_codegen::exchange
