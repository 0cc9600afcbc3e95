// Start-up steps in their fixed order; the first failure ends the run.
#include "kel_tests/StartUp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <stdexcept>

#include <fmt/format.h>

#include "kel_codegen/exchange/ExchangeLoweringError.h"
#include "kel_codegen/exchange/SnapshotReader.h"
#include "kel_runtime/Try.h"
#include "kel_tests/PhaseRun.h"
#include "PhaseOrders.h"
#include "ReportOutput.h"
#include "RunExports.h"

namespace kel_tests {

namespace ex = kel_codegen::exchange;

namespace {

// Used with std::unique_ptr so the snapshot file is closed on every return path of load_benchmark.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Validation converts every transfer; running out of memory on the way is
// reported like any other failure.
std::expected<void, ErrorChain> validate_snapshot(const ex::ExchangeScheduleSnapshot& snapshot) {
  try {
    if (auto valid = snapshot.validate(); !valid) return std::unexpected(ErrorChain(std::move(valid).error()));
    return {};
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Both caught exceptions end up here with the same message.
  return std::unexpected(ErrorChain("out of memory while validating the snapshot"));
}

}  // namespace

std::expected<LoadedBenchmark, ErrorChain> load_benchmark(const Arguments& args) {
  // This is checked before the snapshot is opened, so this argument error costs no file access.
  if (args.iterations == 0) return std::unexpected(ErrorChain("--iterations must be nonzero"));

  // errno is cleared so that the value read after a failed fopen comes from that call.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(args.snapshot.c_str(), "rb"));
  if (!file) {
    const int error = errno;
    return std::unexpected(ErrorChain(os_error_text(error)).context(fmt::format("open {}", args.snapshot)));
  }

  auto parsed = ex::read_snapshot(file.get());
  if (!parsed)
    return std::unexpected(ErrorChain(parsed.error().display()).context(fmt::format("parse {}", args.snapshot)));
  LoadedBenchmark loaded{std::move(*parsed), {}, {}};
  // The file is closed once parsing ends, and validation works on the parsed snapshot alone.
  file.reset();

  if (auto valid = validate_snapshot(loaded.snapshot); !valid) return std::unexpected(std::move(valid).error());

  // This runs after validation, so validation sees every source address, and each transfer then
  // keeps only its first one.
  if (args.first_iteration_only) {
    for (auto& problem : loaded.snapshot.phases)
      for (auto& transfer : problem.transfers)
        if (transfer.source_addresses.size() > 1)
          transfer.source_addresses.erase(transfer.source_addresses.begin() + 1, transfer.source_addresses.end());
  }

  // A set drops repeats, so a smaller size means a duplicate: "--phase 3 --phase 3" gives a set of
  // one against two arguments.
  const std::set<std::uint32_t> wanted(args.phases.begin(), args.phases.end());
  if (wanted.size() < args.phases.size())
    return std::unexpected(ErrorChain("--phase contains a duplicate phase ID"));
  for (std::uint32_t phase : wanted) {
    bool found = false;
    for (const auto& problem : loaded.snapshot.phases) found = found || problem.phase == phase;
    if (!found) return std::unexpected(ErrorChain(fmt::format("snapshot does not contain phase {}", phase)));
  }

  // The selected indices follow the snapshot's phase order, not the order given on the command
  // line, and no --phase at all selects every phase.
  for (std::size_t i = 0; i < loaded.snapshot.phases.size(); ++i)
    if (wanted.empty() || wanted.contains(loaded.snapshot.phases[i].phase)) loaded.selected.push_back(i);
  // Orders are read after selection because read_phase_orders takes the loaded benchmark.
  if (args.orders) {
    auto orders = read_phase_orders(*args.orders, loaded);
    if (!orders) return std::unexpected(std::move(orders).error());
    loaded.orders = std::move(*orders);
  }
  return loaded;
}

std::string header_line(const Arguments& args, const LoadedBenchmark& loaded) {
  // repeatAware prints the opposite of first_iteration_only.
  return fmt::format("snapshot={} tiles={} phases={} warmup={} iterations={} repeatAware={}", args.snapshot,
                     loaded.snapshot.tile_count, loaded.selected.size(), args.warmup, args.iterations,
                     args.first_iteration_only ? "false" : "true");
}

namespace {

std::expected<void, ErrorChain> run_observed(const Arguments& args, RunObserver& observer) {
  auto loaded = load_benchmark(args);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  // The header goes out before the observer learns of the load.
  TRY(write_output(stdout, header_line(args, *loaded) + "\n"));
  observer.benchmark_loaded(*loaded);
  // Timing starts after loading, so totalMs covers only the phases.
  const auto start = std::chrono::steady_clock::now();

  for (std::size_t k = 0; k < loaded->selected.size(); ++k) {
    const auto& problem = loaded->snapshot.phases[loaded->selected[k]];
    observer.phase_started(k, loaded->selected.size(), problem.phase, loaded->snapshot.tile_count);
    kel_codegen::exchange::ScheduleSearchOptions search{args.search_effort, std::nullopt};
    // A phase listed in the orders file gets that order for its search, and other phases keep
    // std::nullopt.
    if (const auto order = loaded->orders.find(problem.phase); order != loaded->orders.end())
      search.order = std::span<const std::size_t>(order->second);
    auto phase = run_phase(args, loaded->snapshot.tile_count, problem, search, stdout, observer);
    // The first failing phase ends the run, and the total is then neither recorded nor printed.
    if (!phase) return phase;
  }

  const std::chrono::duration<double, std::milli> total = std::chrono::steady_clock::now() - start;
  observer.run_finished(total.count());
  // The observer is told before the total line is written, so RunExports can clear its progress
  // line first.
  observer.before_output();
  TRY(write_output(stdout, fmt::format("totalMs={:.3f}\n", total.count())));
  return flush_output(stdout);
}

}  // namespace

std::expected<void, ErrorChain> run_benchmark(const Arguments& args) {
  // Exports open before the snapshot is loaded, so an unwritable export path fails first. finish
  // then receives the run's outcome whether or not the run succeeded.
  auto exports = RunExports::open(args);
  if (!exports) return std::unexpected(std::move(exports).error());
  return (*exports)->finish(run_observed(args, **exports));
}

}  // namespace kel_tests
