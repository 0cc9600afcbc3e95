// The repair queue's packed key keeps the repair priority's order exactly:
// for records of one generation its order is `has_priority_over`'s, including
// fields at the ends of their ranges; the same record offered at a later
// generation comes first; position and generation read back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "exchange/order/RepairReady.h"

namespace {

using kel_codegen::exchange::order::has_priority_over;
using kel_codegen::exchange::order::repair_queue_entry;
using kel_codegen::exchange::order::RepairReady;

// Positions are one-to-one with transfers, as in a repair: the index is a
// fixed permutation of the position.
RepairReady record(std::size_t local_block, std::uint32_t start, std::size_t block, std::size_t streams,
                   bool in_neighborhood, std::uint64_t work, std::size_t position) {
  return RepairReady{.local_block = local_block,
                     .earliest_start = start,
                     .block = block,
                     .stream_continuations = streams,
                     .in_neighborhood = in_neighborhood,
                     .endpoint_work = work,
                     .position = position,
                     .transfer_index = (position * 7 + 3) % 0x100000000ull};
}

std::vector<RepairReady> generated_records() {
  constexpr std::array<std::size_t, 3> kBlock{0, 1, 0xFFFFFFFFu};
  constexpr std::array<std::uint32_t, 3> kStart{0, 5, 0xFFFFFFFFu};
  constexpr std::array<std::size_t, 3> kStreams{0, 1, (std::size_t{1} << 31) - 1};
  constexpr std::array<std::uint64_t, 4> kWork{0, 0xFFFFFFFFull, 0x100000000ull, ~0ull};
  constexpr std::array<std::size_t, 2> kPosition{0, 0xFFFFFFFFu};
  std::vector<RepairReady> all;
  std::size_t k = 0;
  // Every extreme of every field once against a common middle record.
  for (const std::size_t local : kBlock)
    for (const std::uint32_t start : kStart)
      for (const std::size_t streams : kStreams)
        for (const std::uint64_t work : kWork) {
          const std::size_t position = kPosition[k++ % kPosition.size()];
          all.push_back(record(local, start, kBlock[k % kBlock.size()], streams, k % 2 == 0, work, position));
        }
  // Many records that tie on leading fields, so that every later field decides.
  std::mt19937_64 rng(29);
  for (std::size_t i = 0; i < 400; ++i)
    all.push_back(record(rng() % 2, static_cast<std::uint32_t>(rng() % 3), rng() % 2, rng() % 3, rng() % 2 == 0,
                         rng() % 3, rng() % 5));
  return all;
}

TEST(RepairQueueEntry, OrderIsThePriorityOrder) {
  const std::vector<RepairReady> all = generated_records();
  for (const RepairReady& a : all)
    for (const RepairReady& b : all) {
      // Records of one position are one transfer's, whose index is then equal.
      const bool expected = has_priority_over(a, b) && !(a == b);
      ASSERT_EQ(repair_queue_entry(a, 4).ahead_of(repair_queue_entry(b, 4)), expected)
          << a.local_block << ' ' << a.earliest_start << ' ' << a.block << ' ' << a.stream_continuations << ' '
          << a.in_neighborhood << ' ' << a.endpoint_work << ' ' << a.position << " vs " << b.local_block << ' '
          << b.earliest_start << ' ' << b.block << ' ' << b.stream_continuations << ' ' << b.in_neighborhood << ' '
          << b.endpoint_work << ' ' << b.position;
      ASSERT_EQ(repair_queue_entry(a, 4).same_record(repair_queue_entry(b, 9)), a == b);
    }
}

TEST(RepairQueueEntry, LaterGenerationFirstAndFieldsReadBack) {
  for (const RepairReady& r : generated_records()) {
    for (const std::uint64_t generation : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0xFFFFFFFFu}}) {
      const auto entry = repair_queue_entry(r, generation);
      EXPECT_EQ(entry.position(), r.position);
      EXPECT_EQ(entry.generation(), generation);
      EXPECT_EQ(entry.start(), entry.key[0]);
      if (generation > 0) {
        EXPECT_TRUE(entry.ahead_of(repair_queue_entry(r, generation - 1)));
      }
    }
  }
}

}  // namespace
