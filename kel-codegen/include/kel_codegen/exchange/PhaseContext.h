// Everything one lowering of a phase reads while it places, orders and repairs
// the phase's transfers, computed once: the topology, the pending transfers,
// their scheduling problem, the receive configuration, the route plans and the
// endpoint signatures. Invariants: every member describes the same pending
// array (borrowed: it must outlive the context) and stays fixed for the
// context's lifetime, except the route plans, a cache whose plans depend only
// on those fixed members, so that any materialisation may fill it, and the
// schedule storage, which holds no result.
//
// The proof mode is not part of the context but of each materialisation: the
// greedy retry materialises the same phase again proving at every placement
// while the optimiser's candidates defer their proofs, so a schedule is
// created with its mode and every append of that schedule follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_codegen/exchange/PendingTransfer.h"
#include "kel_codegen/exchange/ReceiveConfiguration.h"
#include "kel_codegen/exchange/SchedulingProblem.h"
#include "kel_exchange/Topology.h"

namespace kel_exchange {
class ChunkRecycling;
}  // namespace kel_exchange

namespace kel_codegen::exchange {

/// When a materialisation proves that every tile program still encodes.
enum class ProofMode : std::uint8_t {
  Deferred,          ///< once, when the finished builder is asked for its programs
  AtEveryPlacement,  ///< at every placement, so that offsets steer around failures
};

/// Whether the context keeps each transfer's route plan for later
/// materialisations or every placement builds it afresh.
enum class RouteCaching : std::uint8_t { Kept, Rebuilt };

// Internal to the placement core; callers only pass the context on.
class EndpointSignatures;
struct SignatureGroups;
class RoutePlans;
class ScheduleStorage;
enum class DestinationOrder : std::uint8_t;

class PhaseContext {
 public:
  /// The context of `pending` on the first `tile_count` tiles of the board.
  /// Fails like the phase topology and the receive configuration.
  [[nodiscard]] static std::expected<PhaseContext, ExchangeLoweringError> create(
      std::span<const PendingTransfer> pending, std::uint16_t tile_count, RouteCaching routes = RouteCaching::Kept);
  /// As above on `topology`, which is copied.
  [[nodiscard]] static std::expected<PhaseContext, ExchangeLoweringError> create(
      const kel_exchange::Topology& topology, std::span<const PendingTransfer> pending, std::uint16_t tile_count,
      RouteCaching routes = RouteCaching::Kept);

  /// From parts computed elsewhere; `problem` and `receive` must describe the
  /// same pending transfers.
  PhaseContext(kel_exchange::Topology topology, SchedulingProblem problem, ReceiveConfiguration receive,
               RouteCaching routes);

  PhaseContext(PhaseContext&&) noexcept;
  PhaseContext& operator=(PhaseContext&&) noexcept;
  PhaseContext(const PhaseContext&) = delete;
  PhaseContext& operator=(const PhaseContext&) = delete;
  ~PhaseContext();

  const kel_exchange::Topology& topology() const { return topology_; }
  const SchedulingProblem& problem() const { return problem_; }
  std::span<const PendingTransfer> pending() const { return problem_.pending(); }
  std::uint16_t tile_count() const { return problem_.tile_count(); }
  std::span<const std::uint32_t> receive_bases() const { return receive_.receive_bases; }
  std::span<const std::uint64_t> receive_counts() const { return receive_.receive_counts; }
  /// The route cache, or null when every placement builds its route afresh.
  /// Filling the cache changes no result, so a const context hands it out.
  RoutePlans* routes() const { return routes_.get(); }
  /// Storage that the phase's dropped schedules leave for its next
  /// materialisation. Reusing it changes no result, so a const context hands
  /// it out.
  ScheduleStorage& schedule_storage() const { return *storage_; }
  /// Each transfer's endpoint signature with the destinations in `order`.
  const EndpointSignatures& signatures(DestinationOrder order) const;
  /// The transfers grouped by their signatures with ascending destinations;
  /// built on first use, as only the repairs read it.
  const SignatureGroups& signature_groups() const;

  /// Transfers placed so far by every materialisation of the phase, the unit
  /// in which a search's effort is budgeted. Counting changes no result, so
  /// a const context counts.
  std::uint64_t placements() const { return placements_; }
  void count_placement() const { placements_ += counted_placement_; }
  /// Stops or resumes counting: placements that only the log asks for are
  /// not counted, so that a budget buys the same schedule at every log level.
  void count_placements(bool counted) const { counted_placement_ = counted ? 1 : 0; }

  /// Hands the receive configuration on once the phase is scheduled.
  ReceiveConfiguration release_receive_configuration() && { return std::move(receive_); }

 private:
  // First, so that it outlives everything of the phase that frees chunks.
  std::unique_ptr<kel_exchange::ChunkRecycling> recycling_;
  kel_exchange::Topology topology_;
  SchedulingProblem problem_;
  ReceiveConfiguration receive_;
  std::unique_ptr<RoutePlans> routes_;
  std::unique_ptr<ScheduleStorage> storage_;
  std::unique_ptr<const EndpointSignatures> listed_;
  std::unique_ptr<const EndpointSignatures> ascending_;
  mutable std::unique_ptr<const SignatureGroups> groups_;
  mutable std::uint64_t placements_ = 0;
  mutable std::uint64_t counted_placement_ = 1;
};

}  // namespace kel_codegen::exchange
