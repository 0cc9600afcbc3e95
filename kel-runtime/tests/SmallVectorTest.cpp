// The inline-first array against the standard vector: random edits keep both
// equal, across the move to the heap and back through copies and moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "kel_runtime/SmallVector.h"

namespace {

using kel_runtime::SmallVector;

// Fields of different widths with defaulted equality and ordering, so sort and unique treat both
// containers alike.
struct Pair {
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
  friend auto operator<=>(const Pair&, const Pair&) = default;
};

TEST(SmallVector, RandomEditsMatchAStandardVector) {
  std::mt19937 rng(7);
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // An inline size of 2 makes the third push move the elements to the heap within a few steps.
    SmallVector<Pair, 2> small;
    std::vector<Pair> model;
    for (int step = 0; step < 40; ++step) {
      switch (pick(0, 7)) {
        case 0:
        case 1:
        case 2: {
          const Pair p{static_cast<std::uint16_t>(pick(0, 9)), pick(0, 99)};
          small.push_back(p);
          model.push_back(p);
          break;
        }
        case 3:
          if (!model.empty()) {
            // An element of the array itself, as it moves to the heap.
            small.push_back(small[0]);
            model.push_back(model[0]);
          }
          break;
        case 4:
          if (!model.empty()) {
            const std::size_t at = pick(0, static_cast<std::uint32_t>(model.size() - 1));
            small.erase(small.begin() + at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
        case 5: {
          // Copying and moving back over the original covers the copy constructor and move
          // assignment, whether inline or on the heap.
          SmallVector<Pair, 2> copy = small;
          small = std::move(copy);
          break;
        }
        case 6: {
          // Sorting and removing duplicates exercise iterators and range erase, with the model
          // taking the same steps.
          std::sort(small.begin(), small.end());
          std::sort(model.begin(), model.end());
          small.erase(std::unique(small.begin(), small.end()), small.end());
          model.erase(std::unique(model.begin(), model.end()), model.end());
          break;
        }
        default:
          // Clearing on one default step in five lets the array grow back from empty.
          if (pick(0, 4) == 0) {
            small.clear();
            model.clear();
          }
      }
      ASSERT_EQ(small.size(), model.size());
      ASSERT_TRUE(small == model);
      ASSERT_GE(small.capacity(), small.size());
    }
    const SmallVector<Pair, 2> copied(model);
    EXPECT_EQ(copied, small);
    EXPECT_EQ(small.to_vector(), model);
    SmallVector<Pair, 2> moved(std::move(small));
    EXPECT_TRUE(moved == model);
    // The moved-from array must be left empty.
    EXPECT_TRUE(small.empty());
  }
}

TEST(SmallVector, OrdersLikeItsElementsAndStaysInlineUpToItsSize) {
  SmallVector<std::uint32_t, 2> a{1, 2};
  const std::uint32_t* inline_data = a.data();
  EXPECT_EQ(a.capacity(), 2u);
  a.push_back(3);
  // A third element no longer fits inline, so data() must point elsewhere.
  EXPECT_NE(a.data(), inline_data);
  EXPECT_EQ(a, (SmallVector<std::uint32_t, 2>{1, 2, 3}));
  // Order is lexicographic: {1,2} is a prefix of {1,2,3}, so it is less, and {2} beats 1 at the
  // first element, so it is greater.
  EXPECT_LT((SmallVector<std::uint32_t, 2>{1, 2}), a);
  EXPECT_GT((SmallVector<std::uint32_t, 2>{2}), a);
  a.resize(5, 9);
  EXPECT_EQ(a, (std::vector<std::uint32_t>{1, 2, 3, 9, 9}));
}

}  // namespace
