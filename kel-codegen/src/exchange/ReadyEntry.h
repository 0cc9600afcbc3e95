// The greedy scheduler's queue entries: a ready transfer's priority packed
// into whole words, so that an entry is 16 bytes and its order is one or two
// unsigned comparisons. Invariants: `ahead_of` is a total order (the rank is
// unique), earlier starts first; within one start a static entry orders by
// rank alone, a dynamic one by more endpoint work, then rank.
#pragma once

#include <cstdint>

namespace kel_codegen::exchange {

// Entry of a phase without multicasts, whose endpoint work never changes and
// is part of the rank: the priority is (start, rank) packed into one key, and
// a transfer with one destination and no partner carries its endpoints, so
// refreshing it reads only the tile readiness.
struct StaticEntry {
  std::uint64_t key = 0;  ///< start in the high half, rank in the low half
  std::uint32_t dependency_ready = 0;
  std::uint16_t source = 0;
  std::uint16_t destination = 0;  ///< 0xFFFF: look the endpoints up by rank

  static constexpr bool kRankOrderedWithinStart = true;

  std::uint32_t ready() const { return static_cast<std::uint32_t>(key >> 32); }
  std::uint64_t start() const { return ready(); }
  std::uint32_t rank() const { return static_cast<std::uint32_t>(key); }
  bool ahead_of(const StaticEntry& other) const { return key < other.key; }
};

// Entry of a phase with multicasts, whose endpoint work shrinks as tiles fill;
// the rank stands for the rest of the priority. The 128-bit key is (start,
// complemented work, rank): the complement puts more work first, so the whole
// order is the key's, high word then low word, with no branch per field.
class DynamicEntry {
 public:
  static constexpr bool kRankOrderedWithinStart = false;

  DynamicEntry() = default;
  DynamicEntry(std::uint32_t ready, std::uint32_t rank, std::uint64_t endpoint_work) {
    const std::uint64_t less = ~endpoint_work;
    high_ = (std::uint64_t{ready} << 32) | (less >> 32);
    low_ = (less << 32) | rank;
  }

  std::uint32_t ready() const { return static_cast<std::uint32_t>(high_ >> 32); }
  std::uint64_t start() const { return ready(); }
  std::uint32_t rank() const { return static_cast<std::uint32_t>(low_); }
  std::uint64_t endpoint_work() const { return ~((high_ << 32) | (low_ >> 32)); }
  bool ahead_of(const DynamicEntry& other) const {
    return high_ < other.high_ || (high_ == other.high_ && low_ < other.low_);
  }

 private:
  std::uint64_t high_ = 0;  ///< start, then the complemented work's high half
  std::uint64_t low_ = 0;   ///< the complemented work's low half, then the rank
};

}  // namespace kel_codegen::exchange
