// Building a phase's context: topology, receive configuration, scheduling
// problem, route cache and both endpoint signature orders, once per lowering.
#include "kel_codegen/exchange/PhaseContext.h"

#include "exchange/EndpointGroups.h"
#include "exchange/PhaseTopology.h"
#include "exchange/RoutePlans.h"
#include "exchange/ScheduleStorage.h"
#include "kel_codegen/exchange/LoweringProgress.h"
#include "kel_exchange/ChunkRecycling.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

namespace {

// Freed chunks of each type kept per tile while a phase is lowered: a
// dropped schedule's first few chunks of each list (chunks are short, about
// 1 KiB), for the next schedule.
constexpr std::size_t kFreedChunksPerTile = 4;

std::size_t destination_count(std::span<const PendingTransfer> pending) {
  std::size_t count = 0;
  for (const PendingTransfer& transfer : pending) count += transfer.destinations.size();
  return count;
}

}  // namespace

std::expected<PhaseContext, ExchangeLoweringError> PhaseContext::create(std::span<const PendingTransfer> pending,
                                                                        std::uint16_t tile_count, RouteCaching routes) {
  return create(TRY(phase_topology(tile_count)), pending, tile_count, routes);
}

std::expected<PhaseContext, ExchangeLoweringError> PhaseContext::create(const kel_exchange::Topology& topology,
                                                                        std::span<const PendingTransfer> pending,
                                                                        std::uint16_t tile_count, RouteCaching routes) {
  // The configuration first: it reports a destination off the phase, which
  // the problem would only abort on.
  ReceiveConfiguration receive = TRY(receive_configuration(pending, tile_count));
  LoweringProgress::begin(pending.size());
  return PhaseContext(topology, SchedulingProblem::create(pending, tile_count), std::move(receive), routes);
}

PhaseContext::PhaseContext(kel_exchange::Topology topology, SchedulingProblem problem, ReceiveConfiguration receive,
                           RouteCaching routes)
    : recycling_(
          std::make_unique<kel_exchange::ChunkRecycling>(std::size_t{kFreedChunksPerTile} * problem.tile_count())),
      topology_(std::move(topology)),
      problem_(std::move(problem)),
      receive_(std::move(receive)),
      routes_(routes == RouteCaching::Kept
                  ? std::make_unique<RoutePlans>(problem_.transfer_count(), destination_count(problem_.pending()))
                  : nullptr),
      storage_(std::make_unique<ScheduleStorage>(problem_.tile_count(), problem_.pending())),
      listed_(std::make_unique<const EndpointSignatures>(problem_.pending(), DestinationOrder::AsListed)),
      ascending_(std::make_unique<const EndpointSignatures>(problem_.pending(), DestinationOrder::Ascending)) {}

PhaseContext::PhaseContext(PhaseContext&&) noexcept = default;
PhaseContext& PhaseContext::operator=(PhaseContext&&) noexcept = default;
PhaseContext::~PhaseContext() = default;

const SignatureGroups& PhaseContext::signature_groups() const {
  if (!groups_) groups_ = std::make_unique<const SignatureGroups>(problem_.pending(), *ascending_);
  return *groups_;
}

const EndpointSignatures& PhaseContext::signatures(DestinationOrder order) const {
  return order == DestinationOrder::Ascending ? *ascending_ : *listed_;
}

}  // namespace kel_codegen::exchange
