// König's colouring by alternating paths: an edge whose two ends have no
// common free round swaps the two rounds along the path from one end, which
// in a bipartite graph never returns to the other end.
#include "exchange/order/PortRounds.h"

#include <algorithm>
#include <limits>

namespace kel_codegen::exchange::order {

namespace {

constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();

// Ports: sends are 0..tiles-1, receives tiles..2*tiles-1; `at` holds the
// transfer on each port in each round.
class RoundTable {
 public:
  RoundTable(std::size_t ports, std::uint32_t rounds) : rounds_(rounds), at_(ports * rounds, kFree) {}

  std::uint32_t& at(std::size_t port, std::uint32_t round) { return at_[port * rounds_ + round]; }

  std::uint32_t free_round(std::size_t port) {
    for (std::uint32_t r = 0; r < rounds_; ++r)
      if (at(port, r) == kFree) return r;
    return kFree;  // unreachable: a port has fewer edges than rounds
  }

 private:
  std::uint32_t rounds_;
  std::vector<std::uint32_t> at_;
};

}  // namespace

std::vector<std::uint32_t> port_rounds(std::span<const PendingTransfer> pending, std::uint16_t tile_count,
                                       std::span<const std::size_t> edges) {
  std::vector<std::uint32_t> round(pending.size(), 0);
  if (edges.empty()) return round;
  std::vector<std::uint32_t> degree(2 * std::size_t{tile_count}, 0);
  const auto send = [&](std::size_t x) { return std::size_t{pending[x].source}; };
  const auto receive = [&](std::size_t x) { return std::size_t{tile_count} + pending[x].destinations[0].tile; };
  for (const std::size_t x : edges) {
    ++degree[send(x)];
    ++degree[receive(x)];
  }
  const std::uint32_t rounds = *std::ranges::max_element(degree);
  RoundTable table(degree.size(), rounds);
  const auto other_end = [&](std::size_t x, std::size_t port) { return port == send(x) ? receive(x) : send(x); };
  for (const std::size_t x : edges) {
    const std::size_t u = send(x), v = receive(x);
    const std::uint32_t a = table.free_round(u), b = table.free_round(v);
    if (table.at(v, a) != kFree) {
      // Swap a and b along the path from v that alternates a, b, a, ...; it
      // cannot reach u, where a is free, so afterwards a is free at v too.
      std::vector<std::size_t> path;
      std::size_t port = v;
      for (std::uint32_t want = a; table.at(port, want) != kFree; want = want == a ? b : a) {
        const std::size_t y = table.at(port, want);
        path.push_back(y);
        port = other_end(y, port);
      }
      for (const std::size_t y : path) {
        table.at(send(y), round[y]) = kFree;
        table.at(receive(y), round[y]) = kFree;
      }
      for (const std::size_t y : path) {
        round[y] = round[y] == a ? b : a;
        table.at(send(y), round[y]) = static_cast<std::uint32_t>(y);
        table.at(receive(y), round[y]) = static_cast<std::uint32_t>(y);
      }
    }
    round[x] = a;
    table.at(u, a) = static_cast<std::uint32_t>(x);
    table.at(v, a) = static_cast<std::uint32_t>(x);
  }
  return round;
}

}  // namespace kel_codegen::exchange::order
