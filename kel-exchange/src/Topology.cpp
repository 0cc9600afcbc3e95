// The R817 tile map and the pairing and direction rules over it.
#include "kel_exchange/Topology.h"

#include <algorithm>

#include "kel_runtime/Invariant.h"

namespace kel_exchange {

// Rejects an empty table, and any table where a physical identifier appears twice. The bitset
// holds 1024 words of 64 bits, one bit for each possible u16 value. For example, identifier 130
// maps to word 2, bit 2.
std::expected<Topology, ExchangeError> Topology::create(std::vector<std::uint16_t> logical_to_physical) {
  if (logical_to_physical.empty()) return std::unexpected(ExchangeError::receiver_set());
  // Membership only, one bit per identifier; the table keeps its own order.
  std::vector<std::uint64_t> seen(std::size_t{1} << 10);
  for (std::uint16_t p : logical_to_physical) {
    const std::uint64_t bit = std::uint64_t{1} << (p % 64);
    if ((seen[p / 64] & bit) != 0) return std::unexpected(ExchangeError::receiver_set());
    seen[p / 64] |= bit;
  }
  return Topology(std::move(logical_to_physical));
}

// The constructor itself checks nothing. `create` and `r817_prefix` vet the table before calling
// it, but `r817` calls it directly.
Topology::Topology(std::vector<std::uint16_t> table) : logical_to_physical_(std::move(table)) {
  // Identifiers are unique, so each has at most one logical tile.
  std::uint32_t largest = 0;
  for (const std::uint16_t p : logical_to_physical_) largest = std::max<std::uint32_t>(largest, p);
  // The inverse map is sized to the largest identifier rounded up to a multiple of four. A largest
  // identifier of 129 gives 132 entries. Identifiers that appear in no table entry stay -1.
  std::vector<std::int32_t> logical_of((largest | 3u) + 1, -1);
  for (std::size_t l = 0; l < logical_to_physical_.size(); ++l)
    logical_of[logical_to_physical_[l]] = static_cast<std::int32_t>(l);
  partner_.resize(logical_to_physical_.size());
  // A tile's partner is -1 when its physical pair partner has no logical tile in this table.
  for (std::size_t l = 0; l < logical_to_physical_.size(); ++l)
    partner_[l] = logical_of[physical::pair_partner(logical_to_physical_[l])];
}

// Worked values: logical 2 gives k=0, row 1, physical 64. Logical 46 gives k=1, row 22, physical
// 1409. Logical 47 gives k=1, row 22, physical 1411.
std::uint16_t r817_physical(std::uint16_t logical) {
  // 32 serpentine columns of 46 logical tiles; even columns run down the rows,
  // odd columns back up.
  const std::uint32_t k = logical / 46u;
  const std::uint32_t q = logical % 46u;
  const std::uint32_t row = (k % 2 == 0) ? q / 2 : 22 - q / 2;
  return static_cast<std::uint16_t>(64 * row + 4 * (k / 2) + 2 * (logical % 2u) + (k % 2));
}

// Builds the full map without going through `create`'s duplicate check.
Topology Topology::r817() {
  std::vector<std::uint16_t> table(kR817Tiles);
  for (std::uint16_t l = 0; l < kR817Tiles; ++l) table[l] = r817_physical(l);
  return Topology(std::move(table));
}

// A prefix equal to `kR817Tiles` is accepted. Zero tiles reaches `create`, which rejects the empty
// table.
std::expected<Topology, ExchangeError> Topology::r817_prefix(std::uint16_t tiles) {
  if (tiles > kR817Tiles) return std::unexpected(ExchangeError::tile(tiles));
  std::vector<std::uint16_t> table(tiles);
  for (std::uint16_t l = 0; l < tiles; ++l) table[l] = r817_physical(l);
  return create(std::move(table));
}

// Fails both for an index beyond the table and for a tile whose partner lies outside the table.
std::expected<std::uint16_t, ExchangeError> Topology::paired_logical(std::uint16_t logical) const {
  if (logical >= logical_to_physical_.size()) return std::unexpected(ExchangeError::tile(logical));
  const std::int32_t partner = partner_[logical];
  if (partner < 0) return std::unexpected(ExchangeError::tile(logical));
  kel_runtime::expect(partner <= 0xFFFF, "logical tile count fits u16");
  return static_cast<std::uint16_t>(partner);
}

std::expected<std::uint16_t, ExchangeError> r817_paired_logical(std::uint16_t logical) {
  if (logical >= Topology::kR817Tiles) return std::unexpected(ExchangeError::tile(logical));
  // Pairs each even logical tile with the next odd one, for example 46 with 47, without consulting
  // any table.
  return static_cast<std::uint16_t>(logical ^ 1u);
}

}  // namespace kel_exchange
