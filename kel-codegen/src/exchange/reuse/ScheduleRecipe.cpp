// Shape signatures, normalized programs and the replay of a recipe.
#include "exchange/reuse/ScheduleRecipe.h"

#include <utility>

#include "exchange/TransferWidthSelection.h"
#include "kel_codegen/exchange/LoweringStages.h"
#include "kel_codegen/exchange/PhaseContext.h"
#include "kel_exchange/InstructionWord.h"
#include "kel_exchange/SenderRowEditing.h"
#include "kel_runtime/SipHash.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange::reuse {

// Each list length is hashed before its contents, so one transfer with two destinations cannot
// hash like two transfers with one each. All counts are written as little-endian u64.
std::uint64_t shape_signature(std::span<const PendingTransfer> pending, std::uint16_t tile_count) {
  kel_runtime::SipHasher13 hasher;
  hasher.write_u16_le(tile_count);
  hasher.write_u64_le(pending.size());
  for (const PendingTransfer& transfer : pending) {
    hasher.write_u16_le(transfer.source);
    hasher.write_u32_le(transfer.words);
    hasher.write_u64_le(transfer.source_addresses.size());
    hasher.write_u64_le(transfer.destinations.size());
    for (const PendingDestination& d : transfer.destinations) hasher.write_u16_le(d.tile);
  }
  return hasher.finish();
}

// There is one row per program slot. An empty slot is normalized as a single RETURN_WORD program,
// so it compares equal to a tile whose program is a lone Return.
std::vector<std::vector<std::uint32_t>> normalized_rows(const kel_exchange::PhasePrograms& programs) {
  std::vector<std::vector<std::uint32_t>> rows;
  rows.reserve(programs.programs.size());
  static constexpr std::uint32_t kReturnOnly[] = {kel_exchange::RETURN_WORD};
  for (const auto& program : programs.programs)
    rows.push_back(program ? kel_exchange::normalized_exchange_address_words(*program)
                           : kel_exchange::normalized_exchange_address_words(kReturnOnly));
  return rows;
}

std::expected<std::optional<ScheduledPending>, ExchangeLoweringError> ScheduleRecipe::replay(
    std::span<const PendingTransfer> pending, std::uint64_t pending_signature, const kel_exchange::Topology& topology,
    std::uint16_t tile_count) const {
  // The cheap checks run first and fall back silently. The size check also keeps the widths[i]
  // lookups below in range.
  if (signature != pending_signature || widths.size() != pending.size()) return std::nullopt;

  // alternatives[i] holds the paired form of transfer i when one exists. If the recipe chose
  // Paired64 for a transfer with no paired form, replay falls back.
  std::vector<std::optional<PendingTransfer>> alternatives =
      TRY(paired_transfer_alternatives(pending, topology, tile_count));
  std::vector<PendingTransfer> replayed;
  replayed.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (widths[i] == ExchangeItemWidth::Paired64) {
      if (!alternatives[i]) return std::nullopt;
      replayed.push_back(std::move(*alternatives[i]));
    } else {
      replayed.push_back(pending[i]);
    }
  }
  // Clearing releases the alternatives, including the moved-from ones, before materialization.
  alternatives.clear();

  // The context is built from the replayed transfers, so the remembered order is materialized with
  // the remembered widths.
  PhaseContext context = TRY(PhaseContext::create(topology, replayed, tile_count));
  MaterializedSchedule schedule = TRY(materialize_with_alignment_retry(
      [&](ProofMode proof) { return materialize_schedule_order(context, order, proof); }));

  kel_exchange::PhasePrograms programs =
      TRY([&]() -> std::expected<kel_exchange::PhasePrograms, ExchangeLoweringError> {
        const LoweringStageTimer timer(LoweringStage::Finish);
        // std::exchange leaves schedule.programs empty, because schedule is later moved into the
        // OptimizedSchedule and the programs travel separately.
        if (schedule.programs) return std::exchange(schedule.programs, std::nullopt).value();
        return schedule.builder.finish();
      }());
  // Only the address-free rows must match. Relocated buffers may change addresses, but any other
  // difference in the programs means the old decision no longer holds.
  if (reuse::normalized_rows(programs) != normalized_rows) return std::nullopt;

  const std::uint32_t lower_bound = endpoint_work_lower_bound(replayed, tile_count);
  // The horizon is read before schedule is moved into the result below.
  const std::uint32_t horizon = schedule.horizon;
  // The receive configuration is taken from the context only after the programs have matched,
  // because the context is consumed by this call.
  ReceiveConfiguration receive = std::move(context).release_receive_configuration();
  return ScheduledPending{
      std::move(replayed), std::move(receive.receive_counts), std::move(receive.receive_bases),
      OptimizedSchedule{std::move(schedule), ScheduleStrategy::Reused, 0, horizon, lower_bound, std::move(programs)}};
}

}  // namespace kel_codegen::exchange::reuse
