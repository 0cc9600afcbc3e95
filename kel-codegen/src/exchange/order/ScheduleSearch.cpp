// The search's moves: a critical transfer hoisted earlier, part of the chain
// placed first, rivals on a critical transfer's tiles placed after it, the
// slots of a few consecutive critical transfers permuted exhaustively, the
// greedy scheduler rerun with a perturbed priority, its schedule repaired,
// the point-to-point transfers placed in rounds that use no port twice, and
// every transfer placed colour class by colour class of the conflict graph.
// The critical moves state a priority per transfer and place the topological
// order that follows those priorities; the greedy and the repair place only
// ready transfers. So every candidate respects every precedence.
#include "exchange/order/ScheduleSearch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <functional>
#include <optional>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "exchange/PlaceScheduleOrder.h"
#include "exchange/ScheduleStorage.h"
#include "exchange/TransferScheduler.h"
#include "exchange/order/ConflictColours.h"
#include "exchange/order/CriticalNeighborhood.h"
#include "exchange/order/PortRounds.h"
#include "kel_runtime/Saturating.h"

namespace kel_codegen::exchange::order {

namespace {

// Priorities leave room between neighbouring positions for a moved transfer.
constexpr std::int64_t kSlot = 1024;
// Moves in a row that place nothing before the search gives up: a phase too
// small to reorder would otherwise never spend its budget.
constexpr std::size_t kIdleMovesLimit = 256;
// Transfers sharing a tile with a critical transfer that one move considers.
constexpr std::size_t kRivalsLimit = 8;
// Consecutive critical transfers whose slots are permuted exhaustively.
constexpr std::size_t kSubsetSize = 3;
// The colourings that take turns; after one round of them, each weight is
// drawn between 3/4 and 5/4 of the true one.
constexpr std::uint64_t kColourings = 3;
constexpr std::uint64_t kWeightScale = 1024;
constexpr std::uint64_t kWeightSpread = 512;

class Search {
 public:
  Search(const PhaseContext& context, OptimizedSchedule& result, std::uint32_t effort)
      : context_(context),
        result_(result),
        start_(context.placements()),
        budget_(kel_runtime::saturating_mul(start_, std::uint64_t{effort})),
        rng_(seed(context, result.schedule.horizon)) {
    report_.optimizer_horizon = result.schedule.horizon;
    report_.optimizer_placements = start_;
    best_changed();
  }

  ScheduleSearchReport run() && {
    // Tried in turn, each drawing its own variation.
    static constexpr std::array<void (Search::*)(), 7> moves{
        &Search::colour_class_order, &Search::hoist_critical,   &Search::permute_critical_subset, &Search::hoist_chain,
        &Search::defer_tile_rivals,  &Search::perturbed_greedy, &Search::port_round_order,
    };
    const std::size_t n = context_.problem().transfer_count();
    std::size_t idle = 0;
    for (std::uint64_t move = 0; n > 1 && spent() < budget_ && idle < kIdleMovesLimit; ++move) {
      const std::uint64_t before = spent();
      (this->*moves[move % moves.size()])();

      idle = spent() == before ? idle + 1 : 0;
    }
    report_.searched_horizon = result_.schedule.horizon;
    report_.placements_spent = spent();
    report_.order = result_.schedule.order;
    return std::move(report_);
  }

 private:
  // Derived from the phase alone, so that every process draws the same moves.
  static std::uint64_t seed(const PhaseContext& context, std::uint32_t horizon) {
    return 0x9e3779b97f4a7c15ULL ^ (std::uint64_t{context.problem().transfer_count()} << 32) ^ horizon ^
           (std::uint64_t{context.tile_count()} << 16);
  }

  std::uint64_t spent() const { return context_.placements() - start_; }
  std::uint64_t draw(std::uint64_t below) { return below <= 1 ? 0 : rng_() % below; }

  // Positions and critical chain of the best schedule, after it changed.
  void best_changed() {
    const std::vector<std::size_t>& order = result_.schedule.order;
    position_.assign(order.size(), 0);
    for (std::size_t i = 0; i < order.size(); ++i) position_[order[i]] = i;
    chain_.clear();
    const auto& placements = result_.schedule.placements;
    std::optional<std::size_t> last;
    for (std::size_t x = 0; x < placements.size(); ++x)
      if (placements[x] && (!last || placements[x]->finish > placements[*last]->finish)) last = x;
    // The chain back from the transfer that ends last; each step goes to an
    // earlier-placed transfer, and the length guard keeps a malformed record
    // from looping.
    for (std::optional<std::size_t> x = last; x && chain_.size() < placements.size();
         x = placements[*x] ? placements[*x]->critical_predecessor : std::nullopt)
      chain_.push_back(*x);
    std::ranges::reverse(chain_);
  }

  std::vector<std::int64_t> position_keys() const {
    std::vector<std::int64_t> keys(position_.size());
    for (std::size_t x = 0; x < keys.size(); ++x) keys[x] = static_cast<std::int64_t>(position_[x]) * kSlot;
    return keys;
  }

  // The topological order that places the ready transfer of least priority
  // first, ties on the transfer index.
  std::vector<std::size_t> keyed_order(const std::vector<std::int64_t>& keys) const {
    const SchedulingProblem& problem = context_.problem();
    const std::size_t n = keys.size();
    std::vector<std::size_t> waiting(n);
    using Entry = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> ready;
    for (std::size_t x = 0; x < n; ++x) {
      waiting[x] = problem.predecessors(x).size();
      if (waiting[x] == 0) ready.emplace(keys[x], x);
    }
    std::vector<std::size_t> order;
    order.reserve(n);
    while (!ready.empty()) {
      const std::size_t x = ready.top().second;
      ready.pop();
      order.push_back(x);
      for (const std::size_t s : problem.successors(x))
        if (--waiting[s] == 0) ready.emplace(keys[s], s);
    }
    return order;
  }

  // Keeps the candidate placed in `order` when it is strictly shorter.
  void try_order(const std::vector<std::size_t>& order) {
    if (order.size() != position_.size() || order == result_.schedule.order) return;
    auto candidate =
        improving_candidate(context_, order, result_.schedule.horizon, MisalignedCandidate::PlacedWithProofs);
    if (!candidate) return;
    replace_best(context_, result_, std::move(*candidate));
    result_.programs = std::exchange(result_.schedule.programs, std::nullopt);
    report_.improvements.push_back(result_.schedule.horizon);
    best_changed();
  }

  // A critical transfer placed earlier, by a distance drawn log-uniformly.
  void hoist_critical() {
    if (chain_.empty()) return;
    const std::size_t x = chain_[draw(chain_.size())];
    const std::size_t at = position_[x];
    if (at == 0) return;
    const std::uint64_t reach = std::uint64_t{1} << draw(std::bit_width(at) + 1);
    const std::size_t distance = 1 + draw(std::min<std::uint64_t>(reach, at));
    std::vector<std::int64_t> keys = position_keys();
    keys[x] = static_cast<std::int64_t>(at - distance) * kSlot - 1;
    try_order(keyed_order(keys));
  }

  // A random part of the critical chain placed first, in chain order, so
  // that the chain starts as early as its own precedences allow.
  void hoist_chain() {
    std::vector<std::int64_t> keys = position_keys();
    const std::int64_t front = -static_cast<std::int64_t>(chain_.size()) * kSlot;
    bool moved = false;
    for (std::size_t i = 0; i < chain_.size(); ++i)
      if (draw(2) == 0) {
        keys[chain_[i]] = front + static_cast<std::int64_t>(i);
        moved = true;
      }
    if (moved) try_order(keyed_order(keys));
  }

  // Some of the transfers placed shortly before a critical transfer on one of
  // its tiles placed right after it instead, so that it takes the tile first.
  void defer_tile_rivals() {
    if (chain_.empty()) return;
    const std::size_t x = chain_[draw(chain_.size())];
    const std::span<const PendingTransfer> pending = context_.pending();
    const auto critical_tiles = pending[x].tiles();
    const std::vector<std::size_t>& order = result_.schedule.order;
    std::vector<std::int64_t> keys = position_keys();
    std::size_t deferred = 0;
    for (std::size_t at = position_[x]; at-- > 0 && deferred < kRivalsLimit;) {
      const std::size_t rival = order[at];
      const auto shares = [&](std::uint16_t tile) {
        return std::ranges::find(critical_tiles, tile) != critical_tiles.end();
      };
      if (std::ranges::none_of(pending[rival].tiles(), shares)) continue;
      ++deferred;
      if (draw(2) == 0)
        keys[rival] = static_cast<std::int64_t>(position_[x]) * kSlot + static_cast<std::int64_t>(deferred);
    }
    if (deferred > 0) try_order(keyed_order(keys));
  }

  // The greedy list scheduler again, its priority perturbed by a fresh seed
  // and a spread drawn per move: a start that the best's order lies far from.
  void perturbed_greedy() {
    const GreedyJitter jitter{rng_(), std::uint32_t{16} << draw(6)};
    TransferScheduler scheduler(context_, jitter);
    auto placed = materialize_greedy_schedule_impl(scheduler, context_, ProofMode::Deferred);
    if (placed) try_start(std::move(*placed));
  }

  // The point-to-point transfers in rounds that use no port twice, rounds
  // placed in a drawn order and each round in the best's order; the other
  // transfers keep their share of the way through the order. The rounds are
  // coloured in the best's order or, later, in a drawn one.
  void port_round_order() {
    const std::span<const PendingTransfer> pending = context_.pending();
    std::vector<std::size_t> edges;
    for (const std::size_t x : result_.schedule.order)
      if (pending[x].destinations.size() == 1 && !pending[x].partner) edges.push_back(x);
    if (edges.size() < 2) return;
    if (round_orders_++ > 0) shuffle(edges);
    const std::vector<std::uint32_t> round = port_rounds(pending, context_.tile_count(), edges);
    const std::uint32_t rounds = 1 + *std::ranges::max_element(round);
    std::vector<std::uint32_t> slot(rounds);
    for (std::uint32_t r = 0; r < rounds; ++r) slot[r] = r;
    if (round_orders_ > 1) shuffle(slot);
    const auto n = static_cast<std::int64_t>(position_.size());
    std::vector<std::int64_t> keys(position_.size());
    std::vector<bool> simple(position_.size(), false);
    for (const std::size_t x : edges) simple[x] = true;
    for (std::size_t x = 0; x < keys.size(); ++x) {
      const auto at = static_cast<std::int64_t>(position_[x]);
      const std::int64_t r = simple[x] ? slot[round[x]] : at * rounds / n;
      keys[x] = (r * n + at) * kSlot;
    }
    try_order(keyed_order(keys));
  }

  // Every transfer colour class by colour class of a greedy colouring of the
  // conflict graph, heaviest first within a class: each class holds no two
  // transfers that share a port or a memory element, so it waits only on the
  // classes before it. The colourings take turns: heaviest transfer first,
  // heaviest by weight times load first, and most saturated first; after
  // the first round each weight is drawn around the true one.
  void colour_class_order() {
    const std::span<const PendingTransfer> pending = context_.pending();
    if (!colouring_) colouring_.emplace(pending);
    const std::size_t n = pending.size();
    const std::uint64_t turn = colourings_++;
    std::vector<std::uint64_t> weight(n);
    for (std::size_t x = 0; x < n; ++x) {
      const std::uint64_t cycles = pending[x].payload_cycles().value_or(pending[x].words);
      weight[x] = turn < kColourings ? cycles : cycles * (kWeightScale - kWeightSpread / 2 + draw(kWeightSpread + 1));
    }
    const std::vector<std::size_t> heaviest = heaviest_first(weight);
    std::vector<std::uint32_t> colour;
    if (turn % kColourings == 2) {
      if (auto saturated = colouring_->colour_by_saturation(weight)) colour = std::move(*saturated);
    } else if (turn % kColourings == 1) {
      std::vector<std::uint64_t> loaded(n);
      for (std::size_t x = 0; x < n; ++x) loaded[x] = kel_runtime::saturating_mul(weight[x], 1 + colouring_->load(x));
      colour = colouring_->colour(heaviest_first(loaded));
    }
    if (colour.empty()) colour = colouring_->colour(heaviest);
    std::vector<std::int64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i)
      keys[heaviest[i]] = (static_cast<std::int64_t>(colour[heaviest[i]]) * static_cast<std::int64_t>(n) +
                           static_cast<std::int64_t>(i)) *
                          kSlot;
    try_order(keyed_order(keys));
  }

  // The transfers by `weight`, heaviest first, ties on the index.
  static std::vector<std::size_t> heaviest_first(const std::vector<std::uint64_t>& weight) {
    std::vector<std::size_t> order(weight.size());
    for (std::size_t x = 0; x < order.size(); ++x) order[x] = x;
    std::ranges::sort(
        order, [&](std::size_t a, std::size_t b) { return weight[a] != weight[b] ? weight[a] > weight[b] : a < b; });
    return order;
  }

  // Fisher-Yates with the search's own draws, the same in every process.
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[draw(i)]);
  }

  // A placed start kept when shorter (placed again, to be proved), else
  // repaired once and its repair tried: the repair then attacks a critical
  // path other than the best's.
  void try_start(MaterializedSchedule&& placed) {
    if (placed.horizon < result_.schedule.horizon) {
      const std::vector<std::size_t> start = placed.order;
      context_.schedule_storage().give_back(std::move(placed));
      try_order(start);
      return;
    }
    auto repaired = critical_neighborhood_order(context_, placed, RepairMode::Broader);
    if (!repaired) repaired = critical_neighborhood_order(context_, placed, RepairMode::Local);
    context_.schedule_storage().give_back(std::move(placed));
    if (repaired) try_order(*repaired);
  }

  // Every other arrangement of a few consecutive critical transfers over
  // their own slots, until one is kept (which changes the chain).
  void permute_critical_subset() {
    if (chain_.size() < 2) return;
    const std::size_t first = draw(chain_.size() - 1);
    const std::size_t count = std::min(kSubsetSize, chain_.size() - first);
    std::array<std::size_t, kSubsetSize> subset{}, slots{};
    for (std::size_t i = 0; i < count; ++i) {
      subset[i] = chain_[first + i];
      slots[i] = position_[subset[i]];
    }
    const std::vector<std::int64_t> base = position_keys();
    static_assert(kSubsetSize == 3, "the first arrangement lists every slot");
    std::array<std::size_t, kSubsetSize> arrangement{0, 1, 2};
    const std::size_t found = report_.improvements.size();
    while (std::next_permutation(arrangement.begin(), arrangement.begin() + static_cast<std::ptrdiff_t>(count)) &&
           report_.improvements.size() == found && spent() < budget_) {
      std::vector<std::int64_t> keys = base;
      for (std::size_t i = 0; i < count; ++i)
        keys[subset[i]] = static_cast<std::int64_t>(slots[arrangement[i]]) * kSlot;
      try_order(keyed_order(keys));
    }
  }

  const PhaseContext& context_;
  OptimizedSchedule& result_;
  std::uint64_t start_;
  std::uint64_t budget_;
  std::mt19937_64 rng_;
  ScheduleSearchReport report_;
  std::vector<std::size_t> position_;
  std::vector<std::size_t> chain_;
  std::uint64_t round_orders_ = 0;
  std::uint64_t colourings_ = 0;
  std::optional<ConflictColouring> colouring_;
};

}  // namespace

ScheduleSearchReport search_schedule(const PhaseContext& context, OptimizedSchedule& result, std::uint32_t effort) {
  return Search(context, result, effort).run();
}

}  // namespace kel_codegen::exchange::order
