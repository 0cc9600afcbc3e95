// The packed queue entries keep their fields and order exactly as the
// unpacked priority does: earlier start, then more endpoint work, then rank,
// including works that differ only in one half of their 64 bits.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <tuple>
#include <vector>

#include "exchange/ReadyEntry.h"

namespace {

using kel_codegen::exchange::DynamicEntry;

struct Priority {
  std::uint32_t ready;
  std::uint32_t rank;
  std::uint64_t work;
};

// Reference order: earlier ready wins, then larger work, since the complement reverses unsigned
// order (work 5 gives ~5 below ~3), then smaller rank.
bool reference_ahead(const Priority& a, const Priority& b) {
  return std::tuple(a.ready, ~a.work, a.rank) < std::tuple(b.ready, ~b.work, b.rank);
}

std::vector<Priority> generated_priorities() {
  constexpr std::array<std::uint32_t, 5> kReady{0, 1, 7, 0x80000000u, 0xFFFFFFFFu};
  // Pairs such as 0xFFFFFFFF and 0x1FFFFFFFF differ only in the high half, and ~0 - 1 and ~0 only
  // in the low bit, so a packing that drops or misorders either half fails.
  constexpr std::array<std::uint64_t, 7> kWork{0,           1,          0xFFFFFFFFull, 0x100000000ull,
                                               0x1FFFFFFFFull, ~0ull - 1, ~0ull};
  std::vector<Priority> all;
  std::mt19937_64 rng(17);
  for (const std::uint32_t ready : kReady)
    for (const std::uint64_t work : kWork)
      for (const std::uint32_t rank : {0u, 3u, 0xFFFFFFFFu}) all.push_back({ready, rank, work});
  // Small ready and rank ranges make ties common; work is tiny half the time and a full 64-bit
  // value otherwise.
  for (int i = 0; i < 300; ++i)
    all.push_back({static_cast<std::uint32_t>(rng() % 4), static_cast<std::uint32_t>(rng() % 6),
                   rng() % 2 ? rng() % 5 : rng()});
  return all;
}

TEST(DynamicEntry, FieldsRoundTrip) {
  for (const Priority& p : generated_priorities()) {
    const DynamicEntry entry(p.ready, p.rank, p.work);
    EXPECT_EQ(entry.ready(), p.ready);
    EXPECT_EQ(entry.start(), p.ready);
    EXPECT_EQ(entry.rank(), p.rank);
    EXPECT_EQ(entry.endpoint_work(), p.work);
  }
}

TEST(DynamicEntry, OrderIsStartThenMoreWorkThenRank) {
  const std::vector<Priority> all = generated_priorities();
  // Every pair is compared, each record against itself included, where the reference gives false,
  // so ahead_of must be strict.
  for (const Priority& a : all)
    for (const Priority& b : all)
      ASSERT_EQ(DynamicEntry(a.ready, a.rank, a.work).ahead_of(DynamicEntry(b.ready, b.rank, b.work)),
                reference_ahead(a, b))
          << a.ready << ' ' << a.work << ' ' << a.rank << " vs " << b.ready << ' ' << b.work << ' ' << b.rank;
}

}  // namespace
