// Chunked sequences: chunk layout, copy-on-write sharing, ripple edits, bound
// checks, and a randomised comparison against std::vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kel_exchange/ChunkRecycling.h"
#include "kel_exchange/Chunked.h"

namespace kel_exchange {
namespace {

using Words = Chunked<std::uint32_t>;

// Builds the sequence by pushes alone, so its layout is full chunks of 128 and then the rest: 300
// elements give chunks of 128, 128 and 44.
Words iota_sequence(std::uint32_t n) {
  Words s;
  for (std::uint32_t i = 0; i < n; ++i) s.push(i);
  return s;
}

// Element counts of each chunk in order; this is the layout that the layout, truncate, insert and
// remove tests compare against.
std::vector<std::size_t> chunk_sizes(const Words& s) {
  std::vector<std::size_t> sizes;
  for (std::size_t c = 0; c < s.chunk_count(); ++c) sizes.push_back(s.chunk(c).size());
  return sizes;
}

// Copies through the iterators, so a comparison with `iota_vector` checks values regardless of how
// they are split into chunks.
std::vector<std::uint32_t> contents(const Words& s) { return std::vector<std::uint32_t>(s.begin(), s.end()); }

std::vector<std::uint32_t> iota_vector(std::uint32_t n) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

// 128 elements fill exactly one chunk, and the 129th push opens a second chunk holding one
// element.
TEST(ChunkedLayout, PushFillsChunksOf128) {
  Words s = iota_sequence(128);
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{128}));
  s.push(128);
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{128, 1}));
  EXPECT_EQ(s.len(), 129u);
  EXPECT_EQ(s[128], 128u);
}

TEST(ChunkedLayout, EmptySequenceHasNoChunks) {
  Words s;
  EXPECT_EQ(s.len(), 0u);
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.chunk_count(), 0u);
  EXPECT_EQ(s.begin(), s.end());
}

// Of the two extended elements, the first takes slot 127 of chunk 0 and the second opens chunk 1,
// as two pushes would.
TEST(ChunkedLayout, ExtendPushesInOrder) {
  Words s = iota_sequence(127);
  s.extend(std::array<std::uint32_t, 2>{1000, 1001});
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{128, 1}));
  EXPECT_EQ(s[127], 1000u);
  EXPECT_EQ(s[128], 1001u);
}

// 300 elements make three chunks; every one is held by both `a` and `b`, so each use count is 2.
TEST(ChunkedClone, SharesEveryChunkUntilWritten) {
  const Words a = iota_sequence(300);
  const Words b = a.clone();
  ASSERT_EQ(b.chunk_count(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_TRUE(b.shares_chunk_with(a, c));
    EXPECT_EQ(a.chunk_use_count(c), 2u);
  }
  EXPECT_EQ(a, b);
}

// Copy construction shares chunks just as `clone` does, and leaving the scope gives each count
// back.
TEST(ChunkedClone, DroppingACloneReleasesItsCounts) {
  const Words a = iota_sequence(200);
  {
    const Words b = a;
    EXPECT_EQ(a.chunk_use_count(0), 2u);
  }
  EXPECT_EQ(a.chunk_use_count(0), 1u);
  EXPECT_EQ(a.chunk_use_count(1), 1u);
}

TEST(ChunkedClone, AssigningOverASequenceMovesEveryCountAndKeepsItsTable) {
  Words a = iota_sequence(300);
  Words b = iota_sequence(130);
  Words edited = a.clone();
  edited.push(7);  // shares the first two chunks with `a`, owns its last
  b = a;           // b's own chunks go; a's are shared
  EXPECT_EQ(contents(b), iota_vector(300));
  for (std::size_t c = 0; c < 3; ++c) EXPECT_TRUE(b.shares_chunk_with(a, c));
  // Chunk 0 is held by `a`, `edited` and `b`, hence 3; chunk 2 is held by `a` and `b` only,
  // because `edited`'s push gave it a copy of that non-full last chunk.
  EXPECT_EQ(a.chunk_use_count(0), 3u);
  EXPECT_EQ(a.chunk_use_count(2), 2u);
  b = edited;  // from a sequence sharing some of b's chunks
  EXPECT_EQ(a.chunk_use_count(0), 3u);
  // `b` now holds `edited`'s own last chunk, so `a`'s chunk 2 is back to `a` alone, while chunk 0
  // stays at 3 (`a`, `edited`, `b`).
  EXPECT_EQ(a.chunk_use_count(2), 1u);
  EXPECT_EQ(b, edited);
  const Words& itself = b;
  b = itself;  // assignment to itself keeps everything
  EXPECT_EQ(b, edited);
  b.truncate(0);
  // Clearing `b` drops its hold on chunk 0, leaving `a` and `edited`.
  EXPECT_EQ(a.chunk_use_count(0), 2u);
  b = a;  // into a cleared sequence
  EXPECT_EQ(b, a);
  EXPECT_EQ(a.chunk_use_count(0), 3u);
}

// 200 elements are chunks of 128 and 72; the push lands in the shared, non-full chunk 1, so only
// that chunk is copied.
TEST(ChunkedClone, PushCopiesOnlyTheLastChunk) {
  const Words a = iota_sequence(200);
  Words b = a.clone();
  b.push(7);
  EXPECT_TRUE(b.shares_chunk_with(a, 0));
  EXPECT_FALSE(b.shares_chunk_with(a, 1));
  EXPECT_EQ(a.chunk_use_count(1), 1u);
  EXPECT_EQ(contents(a), iota_vector(200));
  EXPECT_EQ(b.len(), 201u);
  EXPECT_EQ(b[200], 7u);
  // The clone's copy is now its own: a second push edits it in place.
  b.push(8);
  // The copy now has a use count of 1, so this push writes into it without copying again.
  EXPECT_EQ(b.chunk_use_count(1), 1u);
  EXPECT_EQ(contents(a), iota_vector(200));
}

// With 256 elements both chunks are full, so the push opens a new chunk and both old chunks stay
// shared.
TEST(ChunkedClone, PushAtChunkBoundaryAddsAChunkAndCopiesNothing) {
  const Words a = iota_sequence(256);
  Words b = a.clone();
  b.push(7);
  EXPECT_EQ(chunk_sizes(b), (std::vector<std::size_t>{128, 128, 1}));
  EXPECT_TRUE(b.shares_chunk_with(a, 0));
  EXPECT_TRUE(b.shares_chunk_with(a, 1));
  EXPECT_EQ(a.len(), 256u);
  EXPECT_EQ(a.chunk_count(), 2u);
}

// `remove(0)` ripples through every chunk of `a`, so by the end `a` holds none of `b`'s chunks and
// `b`'s chunk 2 has a count of 1.
TEST(ChunkedClone, WritingTheOriginalLeavesTheCloneUnchanged) {
  Words a = iota_sequence(300);
  const Words b = a.clone();
  a.set(10, 99);
  a.remove(0);
  a.insert(0, 42);
  a.truncate(150);
  EXPECT_EQ(contents(b), iota_vector(300));
  EXPECT_EQ(b.chunk_use_count(2), 1u);
}

// Index 130 lies in chunk 1 (130 / 128 = 1); chunks 0 and 2 stay shared.
TEST(ChunkedClone, SetCopiesOnlyItsChunk) {
  const Words a = iota_sequence(300);
  Words b = a.clone();
  b.set(130, 5);
  EXPECT_TRUE(b.shares_chunk_with(a, 0));
  EXPECT_FALSE(b.shares_chunk_with(a, 1));
  EXPECT_TRUE(b.shares_chunk_with(a, 2));
  EXPECT_EQ(b[130], 5u);
  EXPECT_EQ(a[130], 130u);
}

// Counts its live instances, so that a test sees every element destroyed.
struct Tracked {
  // Shared by all instances. Each copy or move construction adds one and each destruction removes
  // one; assignments create nothing, so they leave the count alone.
  static inline int live = 0;
  std::uint32_t value = 0;
  explicit Tracked(std::uint32_t v) : value(v) { ++live; }
  Tracked(const Tracked& other) : value(other.value) { ++live; }
  Tracked(Tracked&& other) noexcept : value(other.value) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) noexcept = default;
  ~Tracked() { --live; }
};

// Three rounds, so that the later rounds run on chunk storage freed by the earlier ones.
TEST(ChunkedStorage, FreedChunksComeBackEmptyAndUnsharedWithEveryElementDestroyedOnce) {
  for (int round = 0; round < 3; ++round) {
    {
      Chunked<Tracked> a;
      for (std::uint32_t i = 0; i < 300; ++i) a.push(Tracked(i));
      Chunked<Tracked> b = a.clone();
      // Inserting at index 5 ripples from chunk 0 to the end, so `b` copies every chunk and `a`
      // then owns its chunks alone. At the check, `a` holds 299 elements and `b` holds 130.
      b.insert(5, Tracked(1000));  // copies every chunk of b
      b.truncate(130);
      a.remove(0);
      EXPECT_EQ(Tracked::live, 299 + 130);
    }
    EXPECT_EQ(Tracked::live, 0);
    // The storage just freed serves the next chunks.
    Chunked<Tracked> c;
    // If the chunk comes from storage just freed, it must hold no leftover element and share with
    // no one: size 1, count 1, and one live `Tracked`.
    c.push(Tracked(7));
    ASSERT_EQ(c.chunk_count(), 1u);
    EXPECT_EQ(c.chunk(0).size(), 1u);
    EXPECT_EQ(c.chunk_use_count(0), 1u);
    EXPECT_EQ(c[0].value, 7u);
    EXPECT_EQ(Tracked::live, 1);
  }
  EXPECT_EQ(Tracked::live, 0);
}

// While a phase recycles chunks, every chunk that its sequences free serves
// a later chunk, beyond the usual handful; after it, the usual limit holds.
TEST(ChunkedStorage, RecyclingKeepsEveryFreedChunkUpToItsLimitAndThenRestoresTheUsualLimit) {
  if (kel_exchange::kAddressSanitizer) GTEST_SKIP() << "address-checked builds keep no freed chunks";
  // Three times the usual limit, so that reusing every freed chunk shows the larger limit is in
  // force and not the usual one.
  constexpr std::size_t kMany = 3 * Words::kUsualFreeChunks;
  {
    const kel_exchange::ChunkRecycling recycling(kMany);
    std::set<const std::uint32_t*> freed;
    {
      // Each sequence has one chunk holding one element, so `&w[0]` names that chunk's storage.
      // Destroying the vector frees `kMany` chunks. The addresses are only compared and never
      // dereferenced.
      std::vector<Words> first(kMany);
      for (Words& w : first) {
        w.push(1);
        freed.insert(&w[0]);
      }
    }
    std::vector<Words> second(kMany);
    std::size_t reused = 0;
    for (Words& w : second) {
      w.push(2);
      reused += freed.contains(&w[0]) ? 1 : 0;
    }
    // Every chunk of the second batch must come from storage freed by the first.
    EXPECT_EQ(reused, kMany);
  }
  // Runs after `recycling` has gone out of scope; the reported limit must equal the usual one.
  const std::size_t limit = Words::keep_freed_chunks(Words::kUsualFreeChunks);
  EXPECT_EQ(limit, Words::kUsualFreeChunks);
}

// 256 is a chunk boundary, so the 44-element chunk 2 is simply released, and `a`'s count for it
// returns to 1.
TEST(ChunkedTruncate, AtAChunkBoundaryReleasesChunksAndCopiesNothing) {
  const Words a = iota_sequence(300);
  Words b = a.clone();
  b.truncate(256);
  EXPECT_EQ(chunk_sizes(b), (std::vector<std::size_t>{128, 128}));
  EXPECT_TRUE(b.shares_chunk_with(a, 0));
  EXPECT_TRUE(b.shares_chunk_with(a, 1));
  EXPECT_EQ(a.chunk_use_count(2), 1u);
  EXPECT_EQ(contents(a), iota_vector(300));
}

// The cut falls inside chunk 1 (128 + 72), so `b`'s new last chunk is a shortened copy, while
// chunk 0 stays shared.
TEST(ChunkedTruncate, InsideAChunkCutsACopyOfTheNewLastChunk) {
  const Words a = iota_sequence(300);
  Words b = a.clone();
  b.truncate(200);
  EXPECT_EQ(chunk_sizes(b), (std::vector<std::size_t>{128, 72}));
  EXPECT_EQ(contents(b), iota_vector(200));
  EXPECT_TRUE(b.shares_chunk_with(a, 0));
  EXPECT_FALSE(b.shares_chunk_with(a, 1));
  EXPECT_EQ(contents(a), iota_vector(300));
}

// Truncating to the current length is a no-op; chunk 1 stays shared.
TEST(ChunkedTruncate, ToTheCurrentLengthChangesAndCopiesNothing) {
  const Words a = iota_sequence(200);
  Words b = a.clone();
  b.truncate(200);
  EXPECT_EQ(contents(b), iota_vector(200));
  EXPECT_TRUE(b.shares_chunk_with(a, 1));
}

// Truncating to zero frees every chunk, and the next push starts a fresh chunk of one.
TEST(ChunkedTruncate, ToZeroLeavesNoChunks) {
  Words s = iota_sequence(300);
  s.truncate(0);
  EXPECT_EQ(s.len(), 0u);
  EXPECT_EQ(s.chunk_count(), 0u);
  s.push(1);
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{1}));
}

// Each full chunk passes its last element on to the next one; the final carry opens a chunk of
// one. `b[128]` is the old element 127, pushed across the boundary.
TEST(ChunkedInsert, AtTheFrontRipplesThroughEveryChunk) {
  const Words a = iota_sequence(256);
  Words b = a.clone();
  b.insert(0, 1000);
  EXPECT_EQ(chunk_sizes(b), (std::vector<std::size_t>{128, 128, 1}));
  EXPECT_EQ(b[0], 1000u);
  EXPECT_EQ(b[128], 127u);
  EXPECT_EQ(b[256], 255u);
  std::vector<std::uint32_t> expected = iota_vector(256);
  expected.insert(expected.begin(), 1000);
  EXPECT_EQ(contents(b), expected);
  EXPECT_EQ(contents(a), iota_vector(256));
}

// Index 200 lies in chunk 1. Chunk 0 is untouched; chunk 1 carries its last element into chunk 2,
// so both are copied, and chunk 2 grows from 44 to 45.
TEST(ChunkedInsert, KeepsChunksBeforeTheEditShared) {
  const Words a = iota_sequence(300);
  Words b = a.clone();
  b.insert(200, 1000);
  EXPECT_TRUE(b.shares_chunk_with(a, 0));
  EXPECT_FALSE(b.shares_chunk_with(a, 1));
  EXPECT_FALSE(b.shares_chunk_with(a, 2));
  EXPECT_EQ(chunk_sizes(b), (std::vector<std::size_t>{128, 128, 45}));
  EXPECT_EQ(b[200], 1000u);
  EXPECT_EQ(b[201], 200u);
}

// An insert at the length is allowed and behaves as a push: the only chunk is full, so a new one
// opens.
TEST(ChunkedInsert, AtTheEndIsPush) {
  Words s = iota_sequence(128);
  s.insert(128, 1000);
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{128, 1}));
  EXPECT_EQ(s[128], 1000u);
}

// The old element 127 is carried into chunk 1, which has room (72 → 73), so no new chunk opens.
TEST(ChunkedInsert, CarryStopsAtTheFirstChunkWithRoom) {
  Words s = iota_sequence(200);
  s.insert(127, 1000);  // the last slot of a full chunk
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{128, 73}));
  EXPECT_EQ(s[127], 1000u);
  EXPECT_EQ(s[128], 127u);
  EXPECT_EQ(s[200], 199u);
}

// Removing the only element of the last chunk frees that chunk instead of keeping it empty.
TEST(ChunkedRemove, TheOnlyElementOfTheLastChunkReleasesIt) {
  Words s = iota_sequence(129);
  s.remove(128);
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{128}));
  EXPECT_EQ(contents(s), iota_vector(128));
}

// Removal never leaves an empty chunk, so emptying the sequence ends with none.
TEST(ChunkedRemove, FromASingleChunkAndUntilEmpty) {
  Words s = iota_sequence(128);
  s.remove(0);
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{127}));
  EXPECT_EQ(s[0], 1u);
  while (!s.is_empty()) s.remove(s.len() / 2);
  EXPECT_EQ(s.chunk_count(), 0u);
}

// Index 130 lies in chunk 1. It closes the gap and pulls chunk 2's first element into its last
// slot, so `b[255]` is 256 and chunk 2 shrinks from 44 to 43.
TEST(ChunkedRemove, RipplesBackAcrossChunksAndKeepsEarlierChunksShared) {
  const Words a = iota_sequence(300);
  Words b = a.clone();
  b.remove(130);
  EXPECT_EQ(chunk_sizes(b), (std::vector<std::size_t>{128, 128, 43}));
  EXPECT_TRUE(b.shares_chunk_with(a, 0));
  EXPECT_FALSE(b.shares_chunk_with(a, 1));
  EXPECT_EQ(b[130], 131u);
  EXPECT_EQ(b[255], 256u);
  EXPECT_EQ(b[298], 299u);
  EXPECT_EQ(contents(a), iota_vector(300));
}

// 257 elements are chunks of 128, 128 and 1; the single element is pulled back and the emptied
// last chunk is dropped.
TEST(ChunkedRemove, DroppingTheLastChunkAtABoundary) {
  Words s = iota_sequence(257);
  s.remove(0);
  EXPECT_EQ(chunk_sizes(s), (std::vector<std::size_t>{128, 128}));
  EXPECT_EQ(s[0], 1u);
  EXPECT_EQ(s[255], 256u);
}

// `range(a, b)` copies the half-open span [a, b). Here a start past the end gives an empty result
// rather than stopping, unlike `range(100, 131)` in the death test.
TEST(ChunkedRead, RangeCopiesAcrossChunks) {
  const Words s = iota_sequence(300);
  const std::vector<std::uint32_t> all = iota_vector(300);
  EXPECT_EQ(s.range(100, 260), std::vector<std::uint32_t>(all.begin() + 100, all.begin() + 260));
  EXPECT_EQ(s.range(0, 300), all);
  EXPECT_TRUE(s.range(5, 5).empty());
  EXPECT_TRUE(s.range(400, 10).empty());
}

TEST(ChunkedRead, IteratorsWorkWithStandardAlgorithms) {
  const Words s = iota_sequence(1000);
  std::uint64_t sum = 0;
  for (std::uint32_t v : s) sum += v;
  // 0 + … + 999 = 499500; the sum is kept in 64 bits.
  EXPECT_EQ(sum, 999u * 1000u / 2u);
  // `partition_point` bisects, so it needs random-access iterators; 700 elements are below 700.
  const auto it = std::partition_point(s.begin(), s.end(), [](std::uint32_t v) { return v < 700; });
  EXPECT_EQ(it - s.begin(), 700);
  EXPECT_EQ(*(s.end() - 1), 999u);
  EXPECT_EQ(std::ranges::distance(s.iter()), 1000);
  static_assert(std::random_access_iterator<Words::const_iterator>);
}

TEST(ChunkedRead, EqualityComparesElements) {
  Words a = iota_sequence(200);
  Words b = iota_sequence(200);
  EXPECT_EQ(a, b);
  b.set(199, 0);
  EXPECT_NE(a, b);
  b.truncate(199);
  EXPECT_NE(a, b);
}

// Index 130 equals the length: reading, setting or removing there stops the program, while insert
// and truncate only stop at length + 1.
TEST(ChunkedDeathTest, PreconditionViolationsStopTheProgram) {
  Words s = iota_sequence(130);
  EXPECT_DEATH((void)s[130], "chunked sequence index out of bounds");
  EXPECT_DEATH((void)s.range(100, 131), "chunked sequence index out of bounds");
  EXPECT_DEATH(s.truncate(131), "chunked sequence truncated beyond its length");
  EXPECT_DEATH(s.insert(131, 0), "chunked sequence insert position beyond its length");
  EXPECT_DEATH(s.remove(130), "chunked sequence remove position beyond its length");
  EXPECT_DEATH(s.set(130, 0), "chunked sequence index out of bounds");
  Words empty;
  EXPECT_DEATH(empty.remove(0), "chunked sequence remove position beyond its length");
}

// Randomised comparison against std::vector. Besides the contents, every step
// checks the chunk layout, that a clone taken before the step is unchanged, and
// that the chunks before the first one the step edits are still shared.
template <class T>
T make_value(std::uint64_t x);
template <>
std::uint32_t make_value<std::uint32_t>(std::uint64_t x) {
  return static_cast<std::uint32_t>(x);
}
template <>
std::string make_value<std::string>(std::uint64_t x) {
  // Longer than the small-string buffer, so every element owns heap memory.
  return std::string(20 + x % 7, static_cast<char>('a' + x % 26)) + std::to_string(x);
}
// As wide as a sender row, so that its chunks are short: 16 elements.
using WideElement = std::array<std::uint32_t, 11>;
// The model test's chunk-count and layout checks depend on these capacities; any change to them
// fails the build here.
static_assert(kChunkCapacity<WideElement> == 16 && kChunkCapacity<std::uint32_t> == 128);
template <>
WideElement make_value<WideElement>(std::uint64_t x) {
  WideElement value{};
  // Element `x` holds `x*11` to `x*11 + 10`, so no two values collide.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint32_t>(x * 11 + i);
  return value;
}

template <class T>
void expect_matches(const Chunked<T>& seq, const std::vector<T>& ref, std::uint64_t view) {
  ASSERT_EQ(seq.len(), ref.size());
  // The chunk count must be the rounded-up quotient, e.g. 300 → 3 for `std::uint32_t`; with every
  // chunk but the last full and the last one non-empty, no empty chunk can hide.
  ASSERT_EQ(seq.chunk_count(), (ref.size() + kChunkCapacity<T> - 1) / kChunkCapacity<T>);
  for (std::size_t c = 0; c < seq.chunk_count(); ++c) {
    const std::size_t size = seq.chunk(c).size();
    if (c + 1 < seq.chunk_count())
      ASSERT_EQ(size, kChunkCapacity<T>);
    else
      ASSERT_TRUE(size >= 1 && size <= kChunkCapacity<T>);
  }
  // Rotates through iterators, indexing and `range`, so each reading path is exercised on every
  // kind of edit.
  switch (view % 3) {
    case 0:
      ASSERT_TRUE(std::equal(seq.begin(), seq.end(), ref.begin(), ref.end()));
      break;
    case 1:
      for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(seq[i], ref[i]) << "at " << i;
      break;
    default:
      ASSERT_EQ(seq.range(0, seq.len()), ref);
      break;
  }
}

template <class T>
class ChunkedModelTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<std::uint32_t, std::string, WideElement>;
TYPED_TEST_SUITE(ChunkedModelTest, ElementTypes);

TYPED_TEST(ChunkedModelTest, MatchesVectorOverRandomEdits) {
  using T = TypeParam;
  // Strings get fewer steps because each copy allocates.
  constexpr int kSteps = std::is_same_v<T, std::string> ? 2000 : 5000;
  // Fixed seeds, so a failure reported with its seed and step can be replayed.
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 rng(seed);
    // `n` must be non-zero. Every call with `len` comes after the `len == 0` case has been sent to
    // the push branch.
    auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Chunked<T> seq;
    std::vector<T> ref;
    std::vector<std::pair<Chunked<T>, std::vector<T>>> clones;
    std::uint64_t next_value = 0;
    std::size_t longest = 0;
    // Starts with 200 to 799 elements.
    for (std::size_t i = 0, n = 200 + below(600); i < n; ++i) {
      T v = make_value<T>(next_value++);
      seq.push(v);
      ref.push_back(v);
    }

    for (int step = 0; step < kSteps; ++step) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
      // Every other step edits a sequence whose chunks are all shared, the
      // others (mostly) edit in place.
      const bool watch = step % 2 == 0;
      // On watched steps, `before` shares every chunk of `seq`. It must come out of the step
      // unchanged, and must still share the chunks below `first_edited`.
      const Chunked<T> before = watch ? seq : Chunked<T>();
      const std::vector<T> before_ref = watch ? ref : std::vector<T>();
      // Chunks below this index are not edited by the step and must stay shared.
      std::size_t first_edited = seq.chunk_count();
      const std::size_t len = ref.size();
      // Grows towards about 1000 elements, then shrinks, so that edits cross many chunks.
      std::size_t op = below(100);
      // Past 1000 elements, the pushes and extends (op < 40) become removes; only inserts still
      // grow the sequence.
      if (len >= 1000 && op < 40) op = 60;

      if (op < 30 || len == 0) {
        T v = make_value<T>(next_value++);
        // A push touches only chunk `len / 128`: the partial last chunk, or a new one when `len`
        // is a multiple of 128.
        first_edited = len / kChunkCapacity<T>;
        seq.push(v);
        ref.push_back(v);
      } else if (op < 35) {
        // Push an element of the sequence itself.
        const std::size_t i = below(len);
        first_edited = len / kChunkCapacity<T>;
        // Pushes an element read from `seq` itself, so the argument lives in the storage the push
        // may copy or grow.
        seq.push(seq[i]);
        ref.push_back(ref[i]);
      } else if (op < 40) {
        const std::array<T, 2> pair{make_value<T>(next_value), make_value<T>(next_value + 1)};
        next_value += 2;
        first_edited = len / kChunkCapacity<T>;
        seq.extend(pair);
        ref.insert(ref.end(), pair.begin(), pair.end());
      } else if (op < 60) {
        const std::size_t i = below(len + 1);
        T v = make_value<T>(next_value++);
        first_edited = i / kChunkCapacity<T>;
        seq.insert(i, v);
        ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(i), v);
      } else if (op < 78) {
        const std::size_t i = below(len);
        first_edited = i / kChunkCapacity<T>;
        seq.remove(i);
        ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (op < 79) {
        std::size_t n = len;
        switch (below(4)) {
          case 0:  // to the chunk boundary below
            // The largest multiple of the capacity below `len`, e.g. 299 / 128 * 128 = 256 for
            // length 300; for `len` at or under one chunk, nothing changes.
            if (len > kChunkCapacity<T>) n = (len - 1) / kChunkCapacity<T> * kChunkCapacity<T>;
            break;
          case 1:  // to the current length
            break;
          case 2:
            n = len - below(std::min<std::size_t>(len, 40) + 1);
            break;
          default:
            n = len - below(len / 8 + 1);
            break;
        }
        // Truncating to the current length edits nothing, so `first_edited` keeps its default.
        if (n < len) first_edited = n / kChunkCapacity<T>;
        seq.truncate(n);
        ref.resize(n);
      } else if (op < 92) {
        const std::size_t i = below(len);
        T v = make_value<T>(next_value++);
        first_edited = i / kChunkCapacity<T>;
        seq.set(i, v);
        ref[i] = v;
        // Chunks after the edited one stay shared as well.
        for (std::size_t c = first_edited + 1; watch && c < seq.chunk_count(); ++c) {
          ASSERT_TRUE(seq.shares_chunk_with(before, c)) << "chunk " << c;
        }
      } else if (op < 99) {
        // At most six snapshots; once six are held, a random one is replaced.
        if (clones.size() < 6)
          clones.emplace_back(seq, ref);
        else
          clones[below(clones.size())] = {seq, ref};
      } else if (!clones.empty()) {
        const auto& [c, r] = clones[below(clones.size())];
        seq = c;
        ref = r;
        // Restoring replaces every chunk, so nothing needs to stay shared with `before`.
        first_edited = 0;
      }

      // Bounded by both chunk counts, because a truncate or restore may leave fewer chunks than
      // before.
      const std::size_t kept = watch ? std::min({first_edited, seq.chunk_count(), before.chunk_count()}) : 0;
      for (std::size_t c = 0; c < kept; ++c) ASSERT_TRUE(seq.shares_chunk_with(before, c)) << "chunk " << c;
      ASSERT_NO_FATAL_FAILURE(expect_matches(seq, ref, static_cast<std::uint64_t>(step)));
      // Offset by one, so `before` is read by a different path than `seq`.
      ASSERT_NO_FATAL_FAILURE(expect_matches(before, before_ref, static_cast<std::uint64_t>(step) + 1));
      longest = std::max(longest, ref.size());
    }
    // More than 384 elements for `std::uint32_t` and more than 48 for `WideElement`.
    EXPECT_GT(longest, 3 * kChunkCapacity<T>) << "the walk should span several chunks";
    // Snapshots taken long ago must still match their vectors after all the later edits to `seq`.
    for (const auto& [c, r] : clones) ASSERT_NO_FATAL_FAILURE(expect_matches(c, r, 0));
  }
}

}  // namespace
}  // namespace kel_exchange
