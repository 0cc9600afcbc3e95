// Greedy list scheduling of one phase: among the transfers whose predecessors
// are placed, repeatedly place the one that can start earliest, preferring
// heavily loaded tiles. Priorities go stale as tiles fill up; only the heap's
// top is refreshed, and the heap is rebuilt when tops keep going stale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "exchange/MaterializedSchedule.h"
#include "kel_codegen/exchange/PhaseContext.h"

namespace kel_codegen::exchange {

/// One heap entry. Higher priority: earlier `ready`, then more
/// `endpoint_work`, more `destinations`, more `issue_cycles`, smaller
/// `source`, smaller `transfer`.
struct ReadyTransfer {
  std::uint32_t ready = 0;
  std::uint64_t endpoint_work = 0;
  std::uint64_t destinations = 0;
  std::uint32_t issue_cycles = 0;
  std::uint16_t source = 0;
  std::size_t transfer = 0;

  friend bool operator==(const ReadyTransfer&, const ReadyTransfer&) = default;
};

/// True when `a` is popped before `b`.
bool has_priority_over(const ReadyTransfer& a, const ReadyTransfer& b);

/// Issue cycles: half the words of an even paired payload, else the words.
std::uint32_t issue_cycles(const PendingTransfer& transfer);

/// A seeded perturbation of the greedy priority, for a search that wants
/// other greedy schedules than the one: each transfer's endpoint work is
/// scaled by its own factor within `spread` 1024ths of one, and ties that the
/// index would break are broken by a draw. The draws depend on the seed and
/// the transfer alone.
struct GreedyJitter {
  std::uint64_t seed = 0;
  std::uint32_t spread = 0;  ///< at most 1023
};

/// Reads the phase through the context it was made for, which must outlive
/// it; the schedule it fills is handed to `run` and not kept.
class TransferScheduler {
 public:
  /// With a `jitter`, the same list scheduler with its priority perturbed.
  explicit TransferScheduler(const PhaseContext& context, const std::optional<GreedyJitter>& jitter = std::nullopt);

  /// A heap entry for `transfer`, whose predecessors are all placed.
  ReadyTransfer push_ready(std::size_t transfer) const;
  /// Recomputes `entry`'s estimated start against the tiles' readiness in
  /// `schedule` and (with multicasts) its endpoint work; true when either
  /// changed.
  bool refresh(ReadyTransfer& entry, const MaterializedSchedule& schedule) const;

  /// Runs the list scheduler to completion, appending to `schedule`, an
  /// empty schedule of the context's phase. A scheduler may run again (the
  /// alignment retry does): each run starts from the phase's initial state.
  [[nodiscard]] std::expected<void, ExchangeLoweringError> run(MaterializedSchedule& schedule);

 private:
  // The run works on compact forms of `ReadyTransfer`: the fields that never
  // change for a transfer (destination count, issue cycles, source, index,
  // and without multicasts the endpoint work too) are folded into one rank,
  // so that entries are 16 bytes and compare in few steps with the same
  // outcome (the two layouts are in exchange/ReadyEntry.h).
  static constexpr std::uint32_t kNoGroup = 0xFFFFFFFF;
  // What a refresh reads of a transfer, indexed by rank.
  struct Node {
    std::uint32_t dependency_ready = 0;
    std::uint32_t more_destinations = 0;  ///< offset of destinations 1.. in `destination_tiles_`
    std::uint16_t source = 0;
    std::uint16_t partner = kNoTile;
    std::uint16_t destination_count = 0;
    std::uint16_t first_destination = kNoTile;
  };

  std::uint64_t endpoint_work(std::uint32_t rank) const;
  std::uint32_t estimated_start(std::uint32_t rank, std::span<const TileReady> ready) const;
  std::pair<std::uint32_t, std::uint64_t> start_and_work(std::uint32_t rank, std::span<const TileReady> ready) const;
  std::uint64_t jittered(std::uint32_t rank, std::uint64_t work) const;
  void rank_transfers(const std::optional<GreedyJitter>& jitter);
  void build_groups();
  void restart();
  template <class Entry>
  Entry make_entry(std::uint32_t ready, std::uint32_t rank, std::uint64_t work) const;
  template <class Entry>
  bool refresh_entry(Entry& entry, std::span<const TileReady> ready) const;
  template <class Entry>
  [[nodiscard]] std::expected<void, ExchangeLoweringError> run_with(MaterializedSchedule& schedule);

  const PhaseContext& context_;
  const SchedulingProblem& problem_;
  // What a run changes: `restart` puts it back at the start of every run, so
  // that the ranks and groups, which only depend on the phase, are built once.
  std::vector<std::uint64_t> tile_work_;
  std::vector<std::uint64_t> remaining_predecessors_;
  std::vector<std::uint32_t> rank_of_;      ///< per transfer
  std::vector<std::uint32_t> transfer_of_;  ///< per rank
  std::vector<Node> nodes_;                 ///< per rank
  std::vector<std::uint16_t> destination_tiles_;
  // Ready groups: each group's members by rank, which is their pop order
  // since they share their start (0) and their endpoint work.
  std::vector<std::uint32_t> group_members_;
  std::vector<std::uint32_t> group_begin_;  ///< per group, position of its first member
  std::vector<std::uint32_t> group_next_;   ///< per group, position of its current top
  std::vector<std::uint32_t> group_end_;
  std::vector<std::uint64_t> group_work_;  ///< per group, the endpoint work its entries carry
  std::vector<std::uint32_t> group_of_;    ///< per rank
  // Per rank, the factor (in 1024ths) on the endpoint work of a multicast
  // phase's entries; empty without jitter.
  std::vector<std::uint16_t> work_factor_;
  bool multicast_ = false;
};

/// A complete greedy schedule of `context`'s phase, proving as `proof` says
/// (its builder not yet finished).
[[nodiscard]] std::expected<MaterializedSchedule, ExchangeLoweringError> materialize_greedy_schedule_impl(
    const PhaseContext& context, ProofMode proof);
/// The same with `scheduler`, made for `context`, which may have run before.
[[nodiscard]] std::expected<MaterializedSchedule, ExchangeLoweringError> materialize_greedy_schedule_impl(
    TransferScheduler& scheduler, const PhaseContext& context, ProofMode proof);

}  // namespace kel_codegen::exchange
