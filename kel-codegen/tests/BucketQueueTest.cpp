// The bucket queue against a sorted reference: pushes below, at and beyond the
// cursor's window, raised tops and wholesale refreshes must pop in exactly the
// entries' total order.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <tuple>

#include "exchange/BucketQueue.h"

namespace {

using kel_codegen::exchange::BucketQueue;

struct Entry {
  std::uint64_t start_ = 0;
  std::uint32_t tie = 0;
  std::uint32_t id = 0;

  std::uint64_t start() const { return start_; }
  bool ahead_of(const Entry& other) const {
    return std::tie(start_, tie, id) < std::tie(other.start_, other.tie, other.id);
  }
  friend bool operator<(const Entry& a, const Entry& b) { return a.ahead_of(b); }
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Ordered by rank alone within a start, so long runs take the radix sort.
struct RankedEntry {
  std::uint64_t key = 0;  ///< start in the high half, rank in the low half

  static constexpr bool kRankOrderedWithinStart = true;
  std::uint64_t start() const { return key >> 32; }
  std::uint32_t rank() const { return static_cast<std::uint32_t>(key); }
  bool ahead_of(const RankedEntry& other) const { return key < other.key; }
  friend bool operator<(const RankedEntry& a, const RankedEntry& b) { return a.key < b.key; }
  friend bool operator==(const RankedEntry&, const RankedEntry&) = default;
};

// Starts spread over a few cycles, a few windows, or far apart (as when a
// block number sits above the cycle).
std::uint64_t random_start(std::mt19937_64& rng, std::uint64_t cursor) {
  switch (rng() % 4) {
    case 0: return cursor > 3 ? cursor - rng() % 4 : 0;
    case 1: return cursor + rng() % 8;
    case 2: return cursor + rng() % 20000;
    default: return cursor + ((rng() % 3) << 32) + rng() % 100;
  }
}

template <class E, class Make>
void check_against_reference(unsigned seed, Make make) {
  std::mt19937_64 rng(seed);
  BucketQueue<E> queue;
  std::multiset<E> reference;
  std::uint32_t next_id = 0;
  std::vector<E> initial;
  const std::size_t first = rng() % 600;
  for (std::size_t i = 0; i < first; ++i) initial.push_back(make(rng, random_start(rng, 0), next_id++));
  reference.insert(initial.begin(), initial.end());
  queue.assign(initial);
  std::uint64_t last_popped = 0;
  for (int step = 0; step < 20000; ++step) {
    ASSERT_EQ(queue.size(), reference.size());
    if (reference.empty() || rng() % 3 == 0) {
      const E e = make(rng, random_start(rng, last_popped), next_id++);
      queue.push(e);
      reference.insert(e);
      continue;
    }
    ASSERT_TRUE(queue.top() == *reference.begin()) << "step " << step;
    switch (rng() % 6) {
      case 0: {  // the top's priority drops: it starts later
        E moved = queue.top();
        reference.erase(reference.begin());
        moved = make(rng, moved.start() + 1 + rng() % 9000, next_id++);
        queue.top() = moved;
        queue.fix_top();
        reference.insert(moved);
        break;
      }
      case 1:
        if (rng() % 50 == 0) {  // every entry is re-made with a later start
          std::multiset<E> raised;
          queue.refresh_all([&](E& e) {
            e = make(rng, e.start() + rng() % 3, next_id++);
            raised.insert(e);
          });
          reference.swap(raised);
          break;
        }
        [[fallthrough]];
      default:
        last_popped = queue.top().start();
        queue.pop();
        reference.erase(reference.begin());
    }
  }
  while (!reference.empty()) {
    ASSERT_TRUE(queue.top() == *reference.begin());
    queue.pop();
    reference.erase(reference.begin());
  }
  EXPECT_TRUE(queue.empty());
}

TEST(BucketQueueTest, PopsInTheEntriesTotalOrder) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    check_against_reference<Entry>(seed, [](std::mt19937_64& rng, std::uint64_t start, std::uint32_t id) {
      return Entry{start, static_cast<std::uint32_t>(rng() % 4), id};
    });
  }
}

TEST(BucketQueueTest, LongRunsOfOneStartPopInRankOrder) {
  // A thousand entries waiting in one later bucket become one run, which the
  // radix sort orders; rank widths take one, two and three passes.
  for (const unsigned width : {9u, 12u, 16u, 17u, 22u, 23u, 24u, 32u}) {
    SCOPED_TRACE(width);
    std::mt19937_64 rng(width);
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    BucketQueue<RankedEntry> queue;
    std::vector<RankedEntry> first{RankedEntry{0}};
    queue.assign(first);
    std::multiset<RankedEntry> reference;
    for (int i = 0; i < 1000; ++i) {
      const RankedEntry e{(std::uint64_t{5} << 32) | (rng() & mask)};
      queue.push(e);
      reference.insert(e);
    }
    queue.pop();
    for (const RankedEntry& expected : reference) {
      ASSERT_TRUE(queue.top() == expected);
      queue.pop();
    }
    EXPECT_TRUE(queue.empty());
  }
}

TEST(BucketQueueTest, RankOrderedEntriesPopInRankOrder) {
  // Ranks of several widths, so that the radix sort runs one, two and three
  // passes of different digit sizes.
  const std::array<unsigned, 7> widths{9, 12, 16, 17, 22, 24, 32};
  for (unsigned seed = 1; seed <= widths.size(); ++seed) {
    SCOPED_TRACE(widths[seed - 1]);
    const std::uint64_t mask = (std::uint64_t{1} << widths[seed - 1]) - 1;
    check_against_reference<RankedEntry>(seed, [mask](std::mt19937_64& rng, std::uint64_t start, std::uint32_t id) {
      // Start fits the high half; the rank mixes small and large values.
      const auto rank = static_cast<std::uint32_t>((rng() % 2 == 0 ? id : rng() >> 8) & mask);
      return RankedEntry{((start & 0xFFFFFFFFu) << 32) | rank};
    });
  }
}

}  // namespace
