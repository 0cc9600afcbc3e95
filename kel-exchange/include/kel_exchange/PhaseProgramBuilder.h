// The tile programs of one exchange phase while transfers are placed one by
// one. Tile schedules only grow (except where a continuing receive stream
// replaces the previous stream's closing events); encodings resume from
// checkpoints, and the last successful encodability proof keeps the words it
// encoded after them, so that the append that follows it splices them in
// instead of encoding again.
// Every change to the tiles moves the builder to a new version, so that a
// timing written against an earlier one is known to be stale.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kel_exchange/ExchangeError.h"
#include "kel_exchange/MulticastPlan.h"
#include "kel_exchange/PlacementScratch.h"
#include "kel_exchange/PreparedTransfer.h"
#include "kel_exchange/TileProgramSchedule.h"
#include "kel_exchange/TransferRequest.h"
#include "kel_exchange/TransferTiming.h"
#include "kel_exchange/encoding/EncodedSchedule.h"
#include "kel_exchange/encoding/Encoding.h"

namespace kel_exchange {

/// The finished phase: per tile its words (absent for a tile that takes no
/// part) and its length in cycles.
struct PhasePrograms {
  std::vector<std::optional<std::vector<std::uint32_t>>> programs;
  std::vector<std::uint32_t> tile_event_cycles;
  std::uint32_t event_cycles = 0;
};

/// One tile's part of a proof: its program as the placement leaves it is the
/// first `kept_checkpoints` checkpoints and `kept_words` words of its current
/// encoding followed by the proof's words and checkpoints in the given ranges.
struct SplicedTile {
  std::uint16_t tile = 0;
  /// A later part of the same proof encodes this tile again (a source that
  /// also receives): only the last part counts.
  bool superseded = false;
  std::uint32_t kept_checkpoints = 0;
  std::uint32_t kept_words = 0;
  std::size_t words_begin = 0;
  std::size_t words_end = 0;
  std::size_t checkpoints_begin = 0;
  std::size_t checkpoints_end = 0;
};

/// The last transfer proven encodable, with the encoded tails of the tiles
/// the proof edited (source first, then each receiver other than the source).
struct StagedTransfer {
  std::vector<std::uint16_t> receivers;
  MulticastPlan plan;
  std::vector<SplicedTile> tiles;
  std::vector<std::uint32_t> words;
  std::vector<Checkpoint> checkpoints;
  std::uint32_t offset = 0;
  std::uint32_t item_count = 0;
  std::uint16_t source = 0;

  /// Whether this is the proof of `request` at `offset`.
  bool matches(const TransferRequest& request, std::uint32_t offset) const;
};

class PhaseProgramBuilder {
 public:
  /// `tile_count` empty tile schedules, nothing staged, no budget.
  static PhaseProgramBuilder create(std::uint16_t tile_count);
  /// The same builder with a budget of `budget` work units; a copy of the
  /// builder takes its own copy of what is left.
  PhaseProgramBuilder with_validation_budget(std::uint64_t budget) &&;
  /// Back to `tile_count` empty tile schedules, nothing staged and a fresh
  /// budget of `budget` units, keeping the storage of the tile table and of
  /// each tile's lists, so that the next phase built here allocates less.
  void clear(std::uint16_t tile_count, std::uint64_t budget);

  /// The smallest offset not below `not_before` at which the transfer fits
  /// beside everything placed and is proven encodable; stages the proof.
  [[nodiscard]] std::expected<std::uint32_t, ExchangeError> earliest_transfer_offset(const TransferRequest& request,
                                                                                     std::uint32_t not_before,
                                                                                     PlacementScratch& scratch);
  /// As `earliest_transfer_offset` without the proof: no budget, no staging.
  [[nodiscard]] std::expected<std::uint32_t, ExchangeError> earliest_transfer_offset_deferred(
      const TransferRequest& request, std::uint32_t not_before, PlacementScratch& scratch) const;
  /// The two searches above followed by `transfer_timing_at` at the offset found,
  /// which takes over the receivers' windows the search computed there
  /// instead of computing them again; the same offset, timing and errors.
  [[nodiscard]] std::expected<std::uint32_t, ExchangeError> earliest_transfer_offset(const TransferRequest& request,
                                                                                     std::uint32_t not_before,
                                                                                     PlacementScratch& scratch,
                                                                                     TransferTiming& timed);
  [[nodiscard]] std::expected<std::uint32_t, ExchangeError> earliest_transfer_offset_deferred(
      const TransferRequest& request, std::uint32_t not_before, PlacementScratch& scratch, TransferTiming& timed) const;
  /// The transfer's timing at `offset` against the tiles as they are, written
  /// over `out` so that its arrays and windows are reused; changes nothing.
  /// On failure `out` describes no tiles.
  [[nodiscard]] std::expected<void, ExchangeError> transfer_timing_at(const TransferRequest& request,
                                                                      std::uint32_t offset, TransferTiming& out) const;
  /// Places the transfer at `offset`; on failure the tiles are unchanged.
  /// When `timing` is what `transfer_timing_at` wrote for this same request at
  /// this offset against the tiles as they still are, the placement merges
  /// its windows as they are; otherwise the transfer is timed afresh into
  /// `timing` first. On success `timing` holds the placed transfer's timing
  /// (and describes the tiles no more).
  [[nodiscard]] std::expected<void, ExchangeError> append_transfer_at(const TransferRequest& request,
                                                                      std::uint32_t offset, TransferTiming& timing,
                                                                      PlacementScratch& scratch);

  /// The largest tile event horizon; 0 with no tiles.
  std::uint32_t event_cycles() const;
  /// Encodes and checks every tile program, caching each tile's encoding for
  /// later edits to resume from.
  [[nodiscard]] std::expected<PhasePrograms, ExchangeError> finish();
  /// As `finish`, for a caller that keeps the programs: each tile's cached
  /// encoding (and the one it resumed from) is dropped once its words are
  /// copied out, so that a phase's encodings are never all held beside its
  /// programs. A later edit would encode its tile from the start.
  [[nodiscard]] std::expected<PhasePrograms, ExchangeError> take_programs();

  const std::vector<TileProgramSchedule>& tiles() const { return tiles_; }
  const std::optional<StagedTransfer>& staged() const { return staged_; }
  /// Work units left, or absent without a budget.
  std::optional<std::uint64_t> remaining_budget() const;

 private:
  /// A tile's rows from `row_cut` and events from `event_cut` on, as an edit
  /// leaves them; its encoding base holds no encoding, only how much of the
  /// tail the edit left unchanged.
  struct TailSchedule {
    TileProgramSchedule schedule;
    std::size_t row_cut = 0;
    std::size_t event_cut = 0;
  };
  /// Storage a proof reuses; nothing in it means anything between proofs.
  struct ProofScratch {
    TailSchedule source;
    TailSchedule receiver;
    encoding::ProgramTail encoded;
  };

  explicit PhaseProgramBuilder(std::uint16_t tile_count);

  /// The checks and sender cycles of `transfer_timing_at`, which come before
  /// its windows.
  [[nodiscard]] std::expected<void, ExchangeError> time_sender(const TransferRequest& request, std::uint32_t offset,
                                                               TransferTiming& out) const;
  /// The rest of `transfer_timing_at` once `out.windows` holds every
  /// receiver's window at `offset`.
  void time_receivers(const TransferRequest& request, std::uint32_t offset, TransferTiming& out) const;
  /// `transfer_timing_at` at an offset a search just found, from the windows it
  /// left in `scratch`.
  /// `earliest_transfer_offset`, the first search starting from windows
  /// held at `held_at` (see `earliest_fitting_offset`).
  [[nodiscard]] std::expected<std::uint32_t, ExchangeError> earliest_proven_offset(
      const TransferRequest& request, std::uint32_t not_before, PlacementScratch& scratch,
      std::optional<std::uint32_t> held_at);
  /// When `scratch.resume_from` (which it clears) names the offset of
  /// `timed`, a timing of `request` on these tiles, moves its windows back
  /// into `scratch` for the next search to move on, and returns that offset.
  std::optional<std::uint32_t> take_back_windows(const TransferRequest& request, std::uint32_t not_before,
                                                 PlacementScratch& scratch, TransferTiming& timed) const;
  [[nodiscard]] std::expected<std::uint32_t, ExchangeError> time_at_found_offset(const TransferRequest& request,
                                                                                 std::uint32_t offset,
                                                                                 PlacementScratch& scratch,
                                                                                 TransferTiming& timed) const;
  /// Takes the work of proving the transfer from the budget, if there is one.
  [[nodiscard]] std::expected<void, ExchangeError> charge_proof(const TransferRequest& request);
  /// Proves the transfer encodable at `offset`, which a search of `scratch`
  /// just found for it, and stages the proof; reads the receivers' windows
  /// the search left in `scratch`.
  [[nodiscard]] std::expected<void, ExchangeError> transfer_is_encodable_at(const TransferRequest& request,
                                                                            std::uint32_t offset,
                                                                            PlacementScratch& scratch);
  /// The encoded tails of the transfer's tiles as placing it at `offset` would
  /// edit them, written over `staged`, under the same precondition as
  /// `transfer_is_encodable_at`; the tiles stay as they are.
  [[nodiscard]] std::expected<void, ExchangeError> prepare_transfer_at(const TransferRequest& request,
                                                                       std::uint32_t offset, PlacementScratch& scratch,
                                                                       StagedTransfer& staged);
  /// Tile `tile`'s rows from `row_cut` and events from `event_cut` on, copied
  /// into `tail` to be edited.
  void begin_tail(std::uint16_t tile, std::size_t row_cut, std::size_t event_cut, TailSchedule& tail) const;
  /// Encodes tile `tile` as `tail` leaves it, from the last checkpoint of its
  /// current encoding that the edit left usable, into a new part of `staged`.
  [[nodiscard]] std::expected<void, ExchangeError> encode_tail(std::uint16_t tile, const TailSchedule& tail,
                                                               StagedTransfer& staged);
  /// Places the staged proof of the transfer: the edits in place, then each
  /// proved tile's encoding spliced together from the proof's words.
  [[nodiscard]] std::expected<void, ExchangeError> commit_staged(const StagedTransfer& staged,
                                                                 const TransferRequest& request,
                                                                 const TransferTiming& timing,
                                                                 PlacementScratch& scratch);
  /// The transfer's edits applied to the tiles themselves, unencoded: every
  /// check runs before the first change, so a failure changes nothing.
  [[nodiscard]] std::expected<void, ExchangeError> place_in_place(const TransferRequest& request,
                                                                  const TransferTiming& timing,
                                                                  PlacementScratch& scratch);

  std::vector<TileProgramSchedule> tiles_;
  std::optional<StagedTransfer> staged_;
  /// Work units proofs may still take; absent without a budget.
  std::optional<std::uint64_t> validation_budget_;
  /// Drawn afresh, from one counter for all builders, at every change to
  /// `tiles_`: a copy shares its original's version only until either
  /// changes. Never `TransferTiming::kUntimed`.
  std::uint64_t tiles_version_;
  // A dropped or consumed proof's storage, for the next proof.
  // It stays here rather than with the caller's scratch because a proof and
  // its storage pass back and forth with `staged_`, which is the builder's
  // state: the proof an append consumes.
  StagedTransfer spare_staged_;
  ProofScratch proof_;
};

}  // namespace kel_exchange
