// The direct lowering of a phase: context, optimised schedule, assembled run.
#include "kel_codegen/exchange/ScheduleExchangeProblem.h"

#include "exchange/FinishExchangeRun.h"
#include "exchange/PhaseTopology.h"
#include "exchange/ScheduleOptimizer.h"
#include "exchange/order/ScheduleSearch.h"
#include "kel_codegen/exchange/PhaseContext.h"
#include "kel_codegen/exchange/ReceiveConfiguration.h"
#include "kel_runtime/Try.h"

namespace kel_codegen::exchange {

// The two-argument overload lowers with default-constructed search options.
std::expected<ExchangeRun, ExchangeLoweringError> schedule_exchange_problem(std::uint16_t tile_count,
                                                                           const ExchangeScheduleProblem& problem) {
  return schedule_exchange_problem(tile_count, problem, ScheduleSearchOptions{});
}

// Each step needs the previous one's result, and TRY returns the first failure's error at once.
std::expected<ExchangeRun, ExchangeLoweringError> schedule_exchange_problem(std::uint16_t tile_count,
                                                                           const ExchangeScheduleProblem& problem,
                                                                           const ScheduleSearchOptions& options) {
  const kel_exchange::Topology topology = TRY(phase_topology(tile_count));
  const std::vector<PendingTransfer> pending = TRY(pending_from_problem(problem, tile_count));
  PhaseContext context = TRY(PhaseContext::create(topology, pending, tile_count));
  // A given order is placed as it is, with the alignment retry, and its horizon also counts as the
  // initial one; otherwise the greedy start is improved by matching waves and repairs.
  OptimizedSchedule optimized =
      options.order ? TRY(schedule_given_order(context, *options.order)) : TRY(optimize_pending_schedule(context));
  std::optional<ScheduleSearchReport> search;
  // The search runs only for a positive effort. It reads the context and the optimised schedule,
  // so it must run before both are moved into the run below.
  if (options.effort > 0) search = order::search_schedule(context, optimized, options.effort);
  // The context is consumed here, and only its receive bases reach the run.
  ExchangeRun run = TRY(finish_exchange_run(tile_count, problem.phase,
                                            std::move(context).release_receive_configuration().receive_bases,
                                            std::move(optimized)));
  run.search = std::move(search);
  return run;
}

}  // namespace kel_codegen::exchange
