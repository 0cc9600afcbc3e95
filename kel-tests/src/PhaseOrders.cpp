// Reading the recorded orders and checking each against its phase's
// precedences, as the scheduler derives them from the transfers.
#include "PhaseOrders.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "JsonValue.h"
#include "TextFile.h"
#include "kel_codegen/exchange/PendingTransfer.h"
#include "kel_codegen/exchange/SchedulingProblem.h"

namespace kel_tests {

namespace ex = kel_codegen::exchange;

namespace {

using Kind = JsonValue::Kind;

// Parses the raw number text with from_chars and requires the whole text to be used. "1.5", "1e3",
// a value out of T's range, and (for unsigned T) a leading minus all give nullopt, as does any
// non-Number kind. A String "5" parses but is then rejected by the kind check.
template <typename T>
std::optional<T> integer(const JsonValue& value) {
  T out{};
  const std::string& text = value.text;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (value.kind != Kind::Number || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Every phase entry's order, by phase; entries without a search are skipped.
std::expected<PhaseOrders, std::string> recorded_orders(const JsonValue& document) {
  // Any document whose format field is not this exact string is refused before the phases are
  // looked at.
  const JsonValue* format = document.find("format");
  if (format == nullptr || format->kind != Kind::String || format->text != "exchange_schedule_bench.results")
    return std::unexpected("not an exchange_schedule_bench results document");
  const JsonValue* phases = document.find("phases");
  if (phases == nullptr || phases->kind != Kind::Array) return std::unexpected("phases: expected an array");
  PhaseOrders orders;
  for (std::size_t i = 0; i < phases->items.size(); ++i) {
    const JsonValue& entry = phases->items[i];
    const JsonValue* phase = entry.find("phase");
    // A missing phase field and a non-integer phase field give the same error, naming the entry's
    // index.
    const std::optional<std::uint32_t> id = phase ? integer<std::uint32_t>(*phase) : std::nullopt;
    if (!id) return std::unexpected(fmt::format("phases[{}].phase: expected a phase ID", i));
    const JsonValue* search = entry.find("search");
    // Entries without a search recorded no order and are not errors.
    if (search == nullptr) continue;
    const JsonValue* order = search->find("order");
    if (order == nullptr || order->kind != Kind::Array)
      return std::unexpected(fmt::format("phase {} order: expected an array of transfer indices", *id));
    // When two entries name the same phase, the clear makes the later entry's order replace the
    // earlier one.
    std::vector<std::size_t>& kept = orders[*id];
    kept.clear();
    for (const JsonValue& item : order->items) {
      const std::optional<std::size_t> x = integer<std::size_t>(item);
      if (!x) return std::unexpected(fmt::format("phase {} order: expected an array of transfer indices", *id));
      kept.push_back(*x);
    }
  }
  return orders;
}

// True when order has exactly n entries, each below n and appearing once, and each entry's
// predecessors are all placed before it. For example, with n = 3 and 0 a predecessor of 2, [0, 2,
// 1] passes but [2, 0, 1] fails at 2.
bool is_topological_permutation(const ex::SchedulingProblem& problem, const std::vector<std::size_t>& order) {
  const std::size_t n = problem.transfer_count();
  if (order.size() != n) return false;
  std::vector<bool> placed(n);
  for (const std::size_t x : order) {
    // With the length equal to n, rejecting repeats and out-of-range values means every transfer
    // appears exactly once.
    if (x >= n || placed[x]) return false;
    for (const std::size_t p : problem.predecessors(x))
      if (!placed[p]) return false;
    placed[x] = true;
  }
  return true;
}

std::expected<void, ErrorChain> check_order(const ex::ExchangeScheduleProblem& problem, std::uint16_t tile_count,
                                            const std::vector<std::size_t>& order) {
  // The precedences are rebuilt from the phase's transfers the way the scheduler builds them, not
  // read from the document.
  auto pending = ex::pending_from_problem(problem, tile_count);
  if (!pending) return std::unexpected(ErrorChain(std::move(pending).error()));
  if (!is_topological_permutation(ex::SchedulingProblem::create(*pending, tile_count), order))
    return std::unexpected(ErrorChain(
        fmt::format("phase {} order is not a topological permutation of its {} transfers", problem.phase,
                    problem.transfers.size())));
  return {};
}

}  // namespace

// Reads and parses the file, extracts every recorded order, then looks up and checks the order of
// each selected phase. Orders for phases that were not selected are ignored. Every error carries
// the "read orders" context with the path.
std::expected<PhaseOrders, ErrorChain> read_phase_orders(const std::string& path, const LoadedBenchmark& loaded) {
  const auto context = fmt::format("read orders {}", path);
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context(context));
  auto document = parse_json(*text);
  if (!document) return std::unexpected(ErrorChain(std::move(document.error())).context(context));
  auto orders = recorded_orders(*document);
  if (!orders) return std::unexpected(ErrorChain(std::move(orders.error())).context(context));
  PhaseOrders selected;
  for (const std::size_t i : loaded.selected) {
    const ex::ExchangeScheduleProblem& problem = loaded.snapshot.phases[i];
    const auto found = orders->find(problem.phase);
    if (found == orders->end())
      return std::unexpected(ErrorChain(fmt::format("phase {} has no order", problem.phase)).context(context));
    if (auto checked = check_order(problem, loaded.snapshot.tile_count, found->second); !checked)
      return std::unexpected(std::move(checked.error()).context(context));
    // Only orders that passed check_order are added to the result.
    selected.emplace(problem.phase, std::move(found->second));
  }
  return selected;
}

}  // namespace kel_tests
