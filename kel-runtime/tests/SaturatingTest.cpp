// Saturating arithmetic: exact below the limit, the largest value at and past it.
#include <gtest/gtest.h>

#include "kel_runtime/Saturating.h"

namespace {

using kel_runtime::kSaturatedU64;
using kel_runtime::saturating_add;
using kel_runtime::saturating_mul;

TEST(Saturating, AddAndMultiplyStopAtTheLargestValue) {
  struct Case {
    std::uint64_t a, b, sum, product;
  };
  // In the last two rows only the product overflows: 2^32·2^32 = 2^64 saturates, and
  // (2^32−1)(2^32+1) = 2^64−1 is expected to equal kSaturatedU64 exactly.
  const Case cases[] = {
      {0, 0, 0, 0},
      {3, 4, 7, 12},
      {kSaturatedU64, 0, kSaturatedU64, 0},
      {kSaturatedU64 - 1, 1, kSaturatedU64, kSaturatedU64 - 1},
      {kSaturatedU64 - 1, 2, kSaturatedU64, kSaturatedU64},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, (std::uint64_t{1} << 33), kSaturatedU64},
      {(std::uint64_t{1} << 32) - 1, (std::uint64_t{1} << 32) + 1, (std::uint64_t{1} << 33),
       kSaturatedU64},  // exact product
  };
  // Each pair is checked in both argument orders.
  for (const Case& c : cases) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
    EXPECT_EQ(saturating_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
    EXPECT_EQ(saturating_mul(c.b, c.a), c.product) << c.b << " * " << c.a;
  }
}

}  // namespace
