// Encodability proofs, timing and placement of transfers into the tile
// programs of one phase; the offset search and the receive-window merge live
// beside it.
#include "kel_exchange/PhaseProgramBuilder.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <span>
#include <utility>

#include "CycleArithmetic.h"
#include "EarliestFittingOffset.h"
#include "ReceiveWindowMerge.h"
#include "TileScheduleLookup.h"
#include "diagnostic/TileProgramValidation.h"
#include "kel_exchange/ScheduledReceiverWindow.h"
#include "kel_exchange/encoding/Encoding.h"
#include "kel_runtime/Saturating.h"
#include "kel_runtime/Try.h"

namespace kel_exchange {

namespace {

/// Where a new sender row goes on the source tile, once it is known to fit.
struct SenderSlot {
  // Cycle up to which the source tile's events must reach once the row is in: the prepared sender
  // horizon moved by the offset.
  std::uint32_t horizon;
  // Absolute cycles of the new row, the prepared send start and end moved by the offset.
  std::uint32_t start;
  std::uint32_t end;
  std::size_t index;  ///< rows before it
};

// Unlike the offset search, this only checks: at a given offset it either returns the slot or
// fails, never moving the offset. It is run on the source both when a proof stages the transfer
// and again when the transfer is placed.
std::expected<SenderSlot, ExchangeError> sender_slot(const TileProgramSchedule& sender,
                                                     const PreparedTransfer& prepared, std::uint32_t offset) {
  // All three sums fail with the same reason, so any cycle past the 32-bit range rejects the slot.
  const std::uint32_t horizon =
      TRY(checked_add(offset, prepared.sender_horizon, ScheduleReason::SenderEventHorizonOverflow));
  const std::uint32_t start = TRY(checked_add(offset, prepared.send_start, ScheduleReason::SenderEventHorizonOverflow));
  const std::uint32_t end = TRY(checked_add(offset, prepared.send_end, ScheduleReason::SenderEventHorizonOverflow));
  const Chunked<ScheduledSenderRow>& rows = sender.sender_rows();
  const std::size_t k = rows_starting_before(rows, start);
  // Rows do not overlap, so only the neighbours of index k can collide. For rows 10..20 and 30..40
  // and a new row 20..30 with k = 1, row 0 ends at 20, not after 20, and row 1 starts at 30, not
  // before 30, so the row fits at index 1. An end meeting a start is no overlap.
  if ((k > 0 && rows[k - 1].end > start) || (k < rows.len() && rows[k].start < end))
    return std::unexpected(ExchangeError::schedule(ScheduleReason::OverlappingOutgoingMessages));
  // The search steps past such a cycle; here, at a fixed offset, it is an error.
  if (receive_control_at_send_start(sender.receive_events(), start))
    return std::unexpected(ExchangeError::schedule(ScheduleReason::UnencodableInitialSendControl));
  // The index is where the row is inserted, so the tile's rows stay ordered by start.
  return SenderSlot{horizon, start, end, k};
}

/// Inserts the transfer's sender row into the source tile at its slot.
inline void insert_sender_row(TileProgramSchedule& sender, const SenderSlot& slot, const PreparedTransfer& prepared) {
  // The tile is extended to the horizon after the row goes in, so its event horizon covers the
  // sender's whole activity.
  sender.insert_sender_row(slot.index, ScheduledSenderRow{prepared.plan->sender_row, slot.start, slot.end});
  sender.extend_to(slot.horizon);
}

/// Whether entry `i` of a tile list repeats an earlier entry.
bool repeats_earlier_tile(std::span<const std::uint16_t> tiles, std::size_t i) {
  for (std::size_t j = 0; j < i; ++j)
    if (tiles[j] == tiles[i]) return true;
  return false;
}

/// Index of the first entry of `tiles` that repeats an earlier one, or the
/// list's size. Long lists (a multicast may name hundreds of tiles) are
/// checked against `seen`, a bitmap left clear, instead of pairwise; tiles
/// beyond it are not tracked, which callers reject as out of range before
/// any later repeat of them could matter.
std::size_t first_repeated_tile(std::span<const std::uint16_t> tiles, std::vector<std::uint64_t>& seen) {
  // At this size the pairwise check makes at most 28 comparisons, cheaper than touching the
  // bitmap.
  constexpr std::size_t kPairwiseLimit = 8;
  if (tiles.size() <= kPairwiseLimit) {
    // Starts at 1: the first entry cannot repeat anything.
    for (std::size_t i = 1; i < tiles.size(); ++i)
      if (repeats_earlier_tile(tiles, i)) return i;
    return tiles.size();
  }
  // The list's size stands for "no repeat", which callers compare against each index and never
  // match.
  std::size_t repeated = tiles.size();
  std::size_t i = 0;
  for (; i < tiles.size(); ++i) {
    const std::size_t word = tiles[i] / 64;
    // A tile past the bitmap's range is neither marked nor reported here.
    if (word >= seen.size()) continue;
    const std::uint64_t bit = std::uint64_t{1} << (tiles[i] % 64);
    // A set bit means an earlier entry of this call marked this tile; the loop stops before
    // marking anything else.
    if ((seen[word] & bit) != 0) {
      repeated = i;
      break;
    }
    seen[word] |= bit;
  }
  // Only words touched by the entries before the stop are zeroed. Every bit in them came from this
  // call, as the bitmap was clear on entry, so the bitmap is clear again for the next call at a
  // cost of the entries visited, not of the whole bitmap.
  for (std::size_t j = 0; j < i; ++j)
    if (const std::size_t word = tiles[j] / 64; word < seen.size()) seen[word] = 0;
  return repeated;
}

/// As `first_repeated_tile` for the receivers of a phase of `tile_count` tiles.
inline std::size_t first_repeated_receiver(std::span<const std::uint16_t> receivers, std::size_t tile_count,
                                           PlacementScratch& scratch) {
  // One bit per tile, rounded up to whole words: 100 tiles take 2 words. Growing adds clear words,
  // so the bitmap stays clear.
  scratch.seen_tiles.resize((tile_count + 63) / 64);
  return first_repeated_tile(receivers, scratch.seen_tiles);
}

/// Whether finishing keeps each tile's encoding cached for later edits.
enum class Encodings : std::uint8_t { Keep, Drop };

/// The programs of `tiles`, encoded and checked in tile order; with
/// `Encodings::Drop` each tile lets go of its encoding as soon as its words
/// are copied out.
std::expected<PhasePrograms, ExchangeError> finish_tiles(std::span<TileProgramSchedule> tiles, Encodings encodings) {
  // Built in tile order, so the i-th program and the i-th horizon belong to tile i.
  PhasePrograms result;
  // Shared by every tile's check, so its storage is reused across tiles.
  diagnostic::ProgramCheckScratch scratch;
  // A tile taken from is encoded once more at most: into storage that every
  // tile reuses, not into a cache it would drop at once.
  EncodedSchedule encoding;
  result.programs.reserve(tiles.size());
  result.tile_event_cycles.reserve(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    TileProgramSchedule& tile = tiles[i];
    // Pushed before the empty-tile skip, so every tile has a horizon entry, zero included.
    result.tile_event_cycles.push_back(tile.event_horizon());
    // The phase's event cycles are the largest horizon over all tiles.
    result.event_cycles = std::max(result.event_cycles, tile.event_horizon());
    // A tile with no events gets an empty program and is neither encoded nor checked.
    if (tile.event_horizon() == 0) {
      result.programs.emplace_back();
      continue;
    }
    // Keep uses the tile's cached encoding, built if needed; Drop encodes into the shared
    // `encoding` instead.
    const EncodedSchedule* encoded =
        encodings == Encodings::Keep ? TRY(tile.encoded()) : TRY(tile.encoded_once(encoding));
    // The words are copied out, so the program owns them even after the tile drops its encoding.
    std::vector<std::uint32_t> words = encoded->words.range(0, encoded->words.len());
    // Each program is checked against its tile's schedule, and the first failing tile ends the
    // whole finish.
    TRY(diagnostic::check_tile_program(i, tile, std::span<const std::uint32_t>(words), scratch));
    result.programs.emplace_back(std::move(words));
    if (encodings == Encodings::Drop) tile.drop_encoding();
  }
  return result;
}

/// A builder version no builder has had before. One counter for the process,
/// so that copies of a builder never share a version once either changes;
/// atomic, as it is the one state that builders on different threads share.
std::uint64_t fresh_tiles_version() {
  // Starts past `kUntimed`, so no version handed out ever equals the untimed marker. Relaxed order
  // is enough: only uniqueness of the values matters, not their order against other memory.
  static std::atomic<std::uint64_t> next{TransferTiming::kUntimed + 1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Decides whether a staged proof belongs to this request at this offset. Receivers are compared in
// order and the plan by value, so the same tiles listed in another order do not match.
bool StagedTransfer::matches(const TransferRequest& request, std::uint32_t other_offset) const {
  return source == request.source && offset == other_offset && item_count == request.item_count &&
         std::ranges::equal(receivers, request.receivers) && plan == *request.prepared.plan;
}

// Each tile starts as an empty schedule, and the builder gets a version that no timing yet
// carries.
PhaseProgramBuilder::PhaseProgramBuilder(std::uint16_t tile_count)
    : tiles_(tile_count), tiles_version_(fresh_tiles_version()) {}

PhaseProgramBuilder PhaseProgramBuilder::create(std::uint16_t tile_count) { return PhaseProgramBuilder(tile_count); }

// Callable only on an rvalue, so it chains after `create` and hands the builder on by move.
PhaseProgramBuilder PhaseProgramBuilder::with_validation_budget(std::uint64_t budget) && {
  validation_budget_ = budget;
  return std::move(*this);
}

// A staged proof becomes the spare, keeping its buffers. Tiles are cleared before the resize so
// the kept ones reuse their storage, and the fresh version makes every timing taken before the
// clear stale.
void PhaseProgramBuilder::clear(std::uint16_t tile_count, std::uint64_t budget) {
  if (staged_) spare_staged_ = *std::exchange(staged_, std::nullopt);
  for (TileProgramSchedule& tile : tiles_) tile.clear();
  tiles_.resize(tile_count);
  validation_budget_ = budget;
  tiles_version_ = fresh_tiles_version();
}

// Empty means no budget: proofs then cost nothing and never fail for lack of budget.
std::optional<std::uint64_t> PhaseProgramBuilder::remaining_budget() const { return validation_budget_; }

// Zero for a builder with no tiles or with only empty tiles.
std::uint32_t PhaseProgramBuilder::event_cycles() const {
  std::uint32_t cycles = 0;
  for (const auto& tile : tiles_) cycles = std::max(cycles, tile.event_horizon());
  return cycles;
}

std::expected<std::uint32_t, ExchangeError> PhaseProgramBuilder::earliest_transfer_offset(
    const TransferRequest& request, std::uint32_t not_before, PlacementScratch& scratch) {
  return earliest_proven_offset(request, not_before, scratch, std::nullopt);
}

std::expected<std::uint32_t, ExchangeError> PhaseProgramBuilder::earliest_proven_offset(
    const TransferRequest& request, std::uint32_t not_before, PlacementScratch& scratch,
    std::optional<std::uint32_t> held_at) {
  // Alternates the fitting search with the encodability proof, each search starting from the last
  // offset tried.
  std::uint32_t f = not_before;
  for (;;) {
    // The held windows describe only the first search's starting point, so they are handed over
    // once and cleared for later rounds.
    f = TRY(earliest_fitting_offset(tiles_, request, f, scratch, std::exchange(held_at, std::nullopt)));
    auto proof = transfer_is_encodable_at(request, f, scratch);
    // A successful proof leaves the transfer staged, which a later append at this offset reuses
    // instead of encoding again.
    if (proof) return f;
    // An offset at which a paired carrier cannot be aligned is skipped; any
    // other failure is final.
    const ExchangeError& error = proof.error();
    if (!error.is_schedule(ScheduleReason::SendpicpInstructionAlignment)) return std::unexpected(error);
    // Tries the next cycle, which the next search may move further.
    f = TRY(next_offset(f, ScheduleReason::ReceiveOffsetOverflow));
  }
}

std::expected<std::uint32_t, ExchangeError> PhaseProgramBuilder::earliest_transfer_offset_deferred(
    const TransferRequest& request, std::uint32_t not_before, PlacementScratch& scratch) const {
  // Fit only, with no proof: nothing is staged and the builder is not changed.
  return earliest_fitting_offset(tiles_, request, not_before, scratch);
}

std::expected<std::uint32_t, ExchangeError> PhaseProgramBuilder::earliest_transfer_offset(
    const TransferRequest& request, std::uint32_t not_before, PlacementScratch& scratch, TransferTiming& timed) {
  // A proof leaves the search's windows alone, so they are still those at
  // the offset found.
  const std::optional<std::uint32_t> held_at = take_back_windows(request, not_before, scratch, timed);
  const std::uint32_t f = TRY(earliest_proven_offset(request, not_before, scratch, held_at));
  // The windows in the scratch are now those at `f`, which the timing takes over.
  return time_at_found_offset(request, f, scratch, timed);
}

std::expected<std::uint32_t, ExchangeError> PhaseProgramBuilder::earliest_transfer_offset_deferred(
    const TransferRequest& request, std::uint32_t not_before, PlacementScratch& scratch, TransferTiming& timed) const {
  const std::optional<std::uint32_t> held_at = take_back_windows(request, not_before, scratch, timed);
  // No proof here, so the found offset may still fail to encode until a later append proves or
  // places it.
  const std::uint32_t f = TRY(earliest_fitting_offset(tiles_, request, not_before, scratch, held_at));
  return time_at_found_offset(request, f, scratch, timed);
}

std::optional<std::uint32_t> PhaseProgramBuilder::take_back_windows(const TransferRequest& request,
                                                                    std::uint32_t not_before, PlacementScratch& scratch,
                                                                    TransferTiming& timed) const {
  // Taken out whatever follows, so a resume point is never used twice or carried to a later
  // request.
  const std::optional<std::uint32_t> resume = std::exchange(scratch.resume_from, std::nullopt);
  const std::size_t n = request.receivers.size();
  // Only a timing of these very tiles at that offset, whose windows a search
  // handed over, still holds what the search would compute there.
  if (!resume || *resume > not_before || timed.tiles_version != tiles_version_ || timed.offset != *resume ||
      timed.cycles.pointer_cycles.size() != n || timed.windows.size() < n)
    return std::nullopt;
  if (scratch.windows.size() < n) scratch.windows.resize(n);
  // Swapped, not copied: each side keeps the other's event storage for reuse.
  for (std::size_t i = 0; i < n; ++i) std::swap(timed.windows[i], scratch.windows[i]);
  // Its windows are gone, so the timing must no longer pass for current.
  timed.tiles_version = TransferTiming::kUntimed;
  return resume;
}

std::expected<std::uint32_t, ExchangeError> PhaseProgramBuilder::time_at_found_offset(const TransferRequest& request,
                                                                                      std::uint32_t offset,
                                                                                      PlacementScratch& scratch,
                                                                                      TransferTiming& timed) const {
  // Marks the timing untimed first, so a failure here leaves nothing that looks current.
  TRY(time_sender(request, offset, timed));
  // The scratch now holds the timing's old windows, whose storage the next search reuses.
  for (std::size_t i = 0; i < request.receivers.size(); ++i) std::swap(timed.windows[i], scratch.windows[i]);
  // Stamped with the tiles' version last, once every field describes this offset.
  time_receivers(request, offset, timed);
  return offset;
}

// The cost of a proof is 1 plus the rows and events of the source and of each receiver. For
// example, a source with 3 rows and 5 events and one receiver with 2 events cost 9 + 3 = 12: a
// budget of 10 fails and stays 10, a budget of 20 drops to 8. A source that also receives is
// charged twice.
std::expected<void, ExchangeError> PhaseProgramBuilder::charge_proof(const TransferRequest& request) {
  if (!validation_budget_) return {};
  std::uint64_t work = 0;
  const auto charge = [&](std::uint16_t tile) -> std::expected<void, ExchangeError> {
    if (tile >= tiles_.size()) return std::unexpected(ExchangeError::tile(tile));
    const std::uint64_t units =
        1 + std::uint64_t{tiles_[tile].sender_rows().len()} + std::uint64_t{tiles_[tile].receive_events().len()};
    // Saturating, so a huge sum fails the budget instead of wrapping to a small charge.
    work = kel_runtime::saturating_add(work, units);
    return {};
  };
  TRY(charge(request.source));
  for (const std::uint16_t receiver : request.receivers) TRY(charge(receiver));
  if (*validation_budget_ < work) return std::unexpected(ExchangeError::validation_budget_exceeded());
  *validation_budget_ -= work;
  return {};
}

std::expected<void, ExchangeError> PhaseProgramBuilder::transfer_is_encodable_at(const TransferRequest& request,
                                                                                 std::uint32_t offset,
                                                                                 PlacementScratch& scratch) {
  // The staged proof already covers this request at this offset, so nothing is charged again.
  if (staged_ && staged_->matches(request, offset)) return {};
  // Charged before proving, so a proof that fails still uses up budget.
  TRY(charge_proof(request));

  // The old proof's buffers become the new one's storage.
  if (staged_) spare_staged_ = *std::exchange(staged_, std::nullopt);
  StagedTransfer next = std::move(spare_staged_);
  if (auto prepared_tiles = prepare_transfer_at(request, offset, scratch, next); !prepared_tiles) {
    // On failure its storage goes back to the spare and nothing stays staged.
    spare_staged_ = std::move(next);
    return std::unexpected(std::move(prepared_tiles.error()));
  }
  // These fields are what `matches` compares against later requests.
  next.receivers.assign(request.receivers.begin(), request.receivers.end());
  next.plan = *request.prepared.plan;
  next.offset = offset;
  next.item_count = request.item_count;
  next.source = request.source;
  staged_ = std::move(next);
  return {};
}

// Only the rows and events from the cuts on are copied; the tile's own schedule is left as it is.
void PhaseProgramBuilder::begin_tail(std::uint16_t tile, std::size_t row_cut, std::size_t event_cut,
                                     TailSchedule& tail) const {
  tail.schedule.assign_tail(tiles_[tile], row_cut, event_cut);
  tail.row_cut = row_cut;
  tail.event_cut = event_cut;
}

std::expected<void, ExchangeError> PhaseProgramBuilder::encode_tail(std::uint16_t tile, const TailSchedule& tail,
                                                                    StagedTransfer& staged) {
  const TileProgramSchedule& current = tiles_[tile];
  const TileProgramSchedule& edited = tail.schedule;
  // Each sequence reads as the current tile up to the cut followed by the edited tail, which is
  // the program as it would be after placement.
  const encoding::SplitSequence<ScheduledSenderRow> rows{current.sender_rows(), tail.row_cut, edited.sender_rows()};
  const encoding::SplitSequence<ReceiveEvent> events{current.receive_events(), tail.event_cut,
                                                     edited.receive_events()};
  const EncodingBase base{current.cached_encoding(), tail.row_cut + edited.base()->sender_prefix,
                          tail.event_cut + edited.base()->receive_prefix};
  // With no checkpoint to resume from, encoding starts from an empty checkpoint, that is from the
  // start of the program.
  const std::optional<std::size_t> resume = encoding::resume_checkpoint(base, rows, events, edited.event_horizon());
  const Checkpoint from = resume ? current.cached_encoding()->checkpoints[*resume] : Checkpoint{};

  const std::uint32_t pad =
      TRY(encoding::build_program_tail(rows, events, edited.event_horizon(), from, proof_.encoded));

  // The tile's cached checkpoints up to the resumed one, and the words before it, are kept; the
  // staged words and checkpoints replace everything after.
  SplicedTile part{.tile = tile,
                   .kept_checkpoints = static_cast<std::uint32_t>(resume ? *resume + 1 : 0),
                   .kept_words = from.word_count,
                   .words_begin = staged.words.size(),
                   .checkpoints_begin = staged.checkpoints.size()};
  const Chunked<std::uint32_t>& words = proof_.encoded.encoded.words;
  // Only the words from `pad` on are staged.
  words.append_range(pad, words.len(), staged.words);
  const Chunked<Checkpoint>& checkpoints = proof_.encoded.encoded.checkpoints;
  checkpoints.append_range(0, checkpoints.len(), staged.checkpoints);
  part.words_end = staged.words.size();
  part.checkpoints_end = staged.checkpoints.size();
  // Only the source's part can come twice: receivers are distinct.
  if (!staged.tiles.empty() && staged.tiles.front().tile == tile) staged.tiles.front().superseded = true;
  staged.tiles.push_back(part);
  return {};
}

std::expected<void, ExchangeError> PhaseProgramBuilder::prepare_transfer_at(const TransferRequest& request,
                                                                            std::uint32_t offset,
                                                                            PlacementScratch& scratch,
                                                                            StagedTransfer& staged) {
  // Clearing keeps the staged buffers' capacity for reuse.
  const auto& [source, partners, receivers, prepared, item_count] = request;
  staged.tiles.clear();
  staged.words.clear();
  staged.checkpoints.clear();
  if (receivers.size() != prepared.receive_rows.size())
    return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiverRowCount));
  if (source >= tiles_.size()) return std::unexpected(ExchangeError::tile(source));

  // A cached encoding is what each tile's tail resumes from.
  TRY(tiles_[source].encoded());
  const SenderSlot slot = TRY(sender_slot(tiles_[source], prepared, offset));
  {
    // A source that also receives keeps in its tail every event its window
    // may move.
    std::size_t event_cut = tiles_[source].receive_events().len();
    // The event cut moves back to the first cycle the merge changes, so every event the window may
    // move is in the tail.
    if (const auto own = std::ranges::find(receivers, source); own != receivers.end()) {
      const ScheduledReceiverWindow& window = scratch.windows[static_cast<std::size_t>(own - receivers.begin())];
      event_cut = events_before(tiles_[source].receive_events(),
                                first_cycle_merge_changes(tiles_[source].receive_state(), window));
    }
    begin_tail(source, slot.index, event_cut, proof_.source);
    // The tail begins at the slot's index, so within the tail the new row comes first.
    SenderSlot leading = slot;  // the new row leads the tail
    leading.index = 0;
    insert_sender_row(proof_.source.schedule, leading, prepared);
    TRY(encode_tail(source, proof_.source, staged));
  }

  const std::size_t repeated = first_repeated_receiver(receivers, tiles_.size(), scratch);
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const std::uint16_t receiver = receivers[i];
    // Checked before the range test, so a repeat is reported at its second entry unless an earlier
    // entry is out of range.
    if (i == repeated) return std::unexpected(ExchangeError::duplicate_tile());
    if (receiver >= tiles_.size()) return std::unexpected(ExchangeError::tile(receiver));
    // The source's encoding was built above.
    if (receiver != source) TRY(tiles_[receiver].encoded());
    const TileProgramSchedule& current = tiles_[receiver];
    const ReceiveRowTiming& row = prepared.receive_rows[i];
    // The search that found `offset` computed this very window there, against
    // the same receive state (a sender row leaves it alone).
    const ScheduledReceiverWindow& window = scratch.windows[i];
    const std::optional<std::uint32_t> next_address = TRY(next_receive_address(window, row, item_count));
    if (overlaps_last_stream(current, window))
      return std::unexpected(ExchangeError::schedule(ScheduleReason::OverlappingReceiveStreams));
    // The source reuses its own tail, which already holds the new row, so its window is merged
    // beside that row and encoded once more.
    TailSchedule& tail = receiver == source ? proof_.source : proof_.receiver;
    if (receiver != source)
      begin_tail(receiver, current.sender_rows().len(),
                 events_before(current.receive_events(), first_cycle_merge_changes(current.receive_state(), window)),
                 tail);
    // Merged into the tail copy; the tile itself stays unchanged until placement.
    merge_receive_window(tail.schedule, row, window, next_address, offset);
    TRY(encode_tail(receiver, tail, staged));
  }
  return {};
}

std::expected<void, ExchangeError> PhaseProgramBuilder::time_sender(const TransferRequest& request,
                                                                    std::uint32_t offset, TransferTiming& out) const {
  const auto& [source, partners, receivers, prepared, item_count] = request;
  // A failure below leaves the timing untimed, so it is never taken for current.
  out.tiles_version = TransferTiming::kUntimed;
  if (receivers.size() != prepared.receive_rows.size())
    return std::unexpected(ExchangeError::schedule(ScheduleReason::ReceiverRowCount));
  if (source >= tiles_.size()) return std::unexpected(ExchangeError::tile(source));
  PhaseTransferTiming& cycles = out.cycles;
  // The same three sums as the sender slot, with the same overflow reason.
  cycles.sender_horizon = TRY(checked_add(offset, prepared.sender_horizon, ScheduleReason::SenderEventHorizonOverflow));
  cycles.send_start = TRY(checked_add(offset, prepared.send_start, ScheduleReason::SenderEventHorizonOverflow));
  cycles.send_end = TRY(checked_add(offset, prepared.send_end, ScheduleReason::SenderEventHorizonOverflow));
  // Windows beyond the receivers are kept for their event storage.
  if (out.windows.size() < receivers.size()) out.windows.resize(receivers.size());
  return {};
}

void PhaseProgramBuilder::time_receivers(const TransferRequest& request, std::uint32_t offset,
                                         TransferTiming& out) const {
  PhaseTransferTiming& cycles = out.cycles;
  const std::size_t receivers = request.receivers.size();
  // One entry per receiver, copied from the windows in receiver order.
  cycles.pointer_cycles.resize(receivers);
  cycles.payload_ends.resize(receivers);
  cycles.receive_horizons.resize(receivers);
  for (std::size_t i = 0; i < receivers; ++i) {
    cycles.pointer_cycles[i] = out.windows[i].pointer_cycle;
    cycles.payload_ends[i] = out.windows[i].payload_end;
    cycles.receive_horizons[i] = out.windows[i].horizon;
  }
  out.offset = offset;
  // Set last, so only a timing filled completely carries the tiles' version.
  out.tiles_version = tiles_version_;
}

// Computes every receiver's window afresh at this offset against the tile's current receive state.
std::expected<void, ExchangeError> PhaseProgramBuilder::transfer_timing_at(const TransferRequest& request,
                                                                           std::uint32_t offset,
                                                                           TransferTiming& out) const {
  TRY(time_sender(request, offset, out));
  const std::span<const std::uint16_t> receivers = request.receivers;
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (receivers[i] >= tiles_.size()) return std::unexpected(ExchangeError::tile(receivers[i]));
    TRY(scheduled_receive_window_into(request.prepared.receive_rows[i], offset, request.item_count,
                                      tiles_[receivers[i]].receive_state(), out.windows[i]));
  }
  time_receivers(request, offset, out);
  return {};
}

std::expected<void, ExchangeError> PhaseProgramBuilder::append_transfer_at(const TransferRequest& request,
                                                                           std::uint32_t offset, TransferTiming& timing,
                                                                           PlacementScratch& scratch) {
  // A timing of these tiles at this offset for as many receivers is reused without recomputing.
  const bool current = timing.tiles_version == tiles_version_ && timing.offset == offset &&
                       timing.cycles.pointer_cycles.size() == request.receivers.size();
  if (!current) TRY(transfer_timing_at(request, offset, timing));
  // Whatever happens below, earlier timings no longer describe the tiles.
  tiles_version_ = fresh_tiles_version();
  // The staged proof is taken out either way; only a matching one is committed.
  std::optional<StagedTransfer> staged = std::exchange(staged_, std::nullopt);
  const bool proved = staged && staged->matches(request, offset);
  auto placed = proved ? commit_staged(*staged, request, timing, scratch) : place_in_place(request, timing, scratch);
  // The proof's storage is kept for the next one.
  if (staged) spare_staged_ = std::move(*staged);
  return placed;
}

std::expected<void, ExchangeError> PhaseProgramBuilder::commit_staged(const StagedTransfer& staged,
                                                                      const TransferRequest& request,
                                                                      const TransferTiming& timing,
                                                                      PlacementScratch& scratch) {
  // Placed first, so a placement failure leaves every tile's encoding untouched.
  TRY(place_in_place(request, timing, scratch));
  const std::span<const std::uint32_t> words = staged.words;
  const std::span<const Checkpoint> checkpoints = staged.checkpoints;
  for (const SplicedTile& part : staged.tiles) {
    // A superseded part is the source's first tail, replaced by the one that also holds its
    // window.
    if (part.superseded) continue;
    tiles_[part.tile].splice_encoding(
        part.kept_checkpoints, part.kept_words,
        checkpoints.subspan(part.checkpoints_begin, part.checkpoints_end - part.checkpoints_begin),
        words.subspan(part.words_begin, part.words_end - part.words_begin));
  }
  return {};
}

std::expected<void, ExchangeError> PhaseProgramBuilder::place_in_place(const TransferRequest& request,
                                                                       const TransferTiming& timing,
                                                                       PlacementScratch& scratch) {
  const auto& [source, partners, receivers, prepared, item_count] = request;
  // Only the first windows, one per receiver, are used; the timing may hold more for their
  // storage.
  const std::span<const ScheduledReceiverWindow> windows(timing.windows.data(), receivers.size());
  // Checks, in the order preparation and placement make them.
  TileProgramSchedule& sender = tiles_[source];
  // Every check runs before any tile changes, so a failure leaves the tiles as they were.
  const SenderSlot slot = TRY(sender_slot(sender, prepared, timing.offset));
  const std::size_t repeated = first_repeated_receiver(receivers, tiles_.size(), scratch);
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (i == repeated) return std::unexpected(ExchangeError::duplicate_tile());
    TRY(next_receive_address(windows[i], prepared.receive_rows[i], item_count));
    if (overlaps_last_stream(tiles_[receivers[i]], windows[i]))
      return std::unexpected(ExchangeError::schedule(ScheduleReason::OverlappingReceiveStreams));
  }
  for (std::size_t i = 0; i < partners.size(); ++i) {
    const std::uint16_t partner = partners[i];
    // A partner may not be the source, a receiver or an earlier partner.
    if (partner == source || std::ranges::find(receivers, partner) != receivers.end() ||
        repeats_earlier_tile(partners, i))
      return std::unexpected(ExchangeError::duplicate_tile());
    if (partner >= tiles_.size()) return std::unexpected(ExchangeError::tile(partner));
  }

  // Nothing below fails.
  insert_sender_row(sender, slot, prepared);
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const ReceiveRowTiming& row = prepared.receive_rows[i];
    // Dereferenced without checking: the same call succeeded in the checks above.
    const std::optional<std::uint32_t> next_address = *next_receive_address(windows[i], row, item_count);
    merge_receive_window(tiles_[receivers[i]], row, windows[i], next_address, timing.offset);
  }
  // A partner is held busy until the sender's activity ends.
  for (const std::uint16_t partner : partners) tiles_[partner].hold_until(timing.cycles.sender_horizon);
  return {};
}

std::expected<PhasePrograms, ExchangeError> PhaseProgramBuilder::finish() {
  // The tiles keep their encodings, so later edits can resume from them.
  return finish_tiles(tiles_, Encodings::Keep);
}

std::expected<PhasePrograms, ExchangeError> PhaseProgramBuilder::take_programs() {
  // Each tile drops its encoding as soon as its words are out, so this suits a builder that is
  // done.
  return finish_tiles(tiles_, Encodings::Drop);
}

}  // namespace kel_exchange
