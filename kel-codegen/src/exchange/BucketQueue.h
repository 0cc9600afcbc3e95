// A priority queue for entries whose total order compares a start first:
// pops come out in exactly that order, whatever the layout. Invariants: the
// run holds the entries of the cursor's start, sorted and consumed from the
// front; the near heap holds entries pushed at or before the cursor; each ring
// bucket holds one later start less than a window ahead of the cursor, and
// the far heap the starts beyond.
//
// An `Entry` provides `std::uint64_t start() const`, the leading component of
// its order, and `bool ahead_of(const Entry&) const`, the whole order. An
// entry type whose order within one start is its `std::uint32_t rank()` alone
// may declare `static constexpr bool kRankOrderedWithinStart = true`, and long
// runs of it are radix-sorted. An entry may also provide `bool
// ahead_within_start(const Entry&) const`, the order of two entries known to
// share a start, which sorts a run without comparing the start again.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kel_codegen::exchange {

// Entries starting at the cursor sit in the sorted run; entries pushed at or
// before the cursor once the run is sorted go to a small heap beside it; later
// starts wait unsorted in their ring bucket until the cursor reaches them. A
// refreshed top thus moves to a later bucket in constant time, where a heap
// would sift it through every level and miss the cache on the way, and the
// memory does not grow with the span of starts. The cursor never passes a
// nonempty bucket.
template <class Entry>
class BucketQueue {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  Entry& top() { return from_run_ ? run_[run_next_] : near_.front(); }

  /// Replaces the contents; the order of `entries` does not matter. Takes
  /// over `entries`' storage for the first run (no second copy of a large
  /// initial set) and leaves it with unspecified contents.
  void assign(std::vector<Entry>& entries) {
    run_.clear();
    run_next_ = 0;
    near_.clear();
    far_.clear();
    for_each_bucket([](std::vector<Entry>& bucket) { bucket.clear(); });
    occupied_.fill(0);
    occupied_words_ = 0;
    future_ = 0;
    size_ = entries.size();
    if (entries.empty()) {
      from_run_ = false;
      return;
    }
    std::uint64_t first = entries.front().start();
    for (const Entry& entry : entries) first = std::min(first, entry.start());
    cursor_ = first;
    std::size_t kept = 0;
    for (const Entry& entry : entries) {
      if (entry.start() == first)
        entries[kept++] = entry;
      else
        add_future(entry);
    }
    entries.resize(kept);
    run_.swap(entries);
    sort_run();
    // A radix buffer sized for the whole first set is not kept: later runs
    // come from one bucket and regrow it only to their own size.
    std::vector<Entry>().swap(scratch_);
    settle();
  }

  void push(const Entry& entry) {
    insert(entry);
    ++size_;
    settle();
  }

  void pop() {
    remove_top();
    --size_;
    settle();
  }

  /// Restores the order after the top's priority changed.
  void fix_top() {
    const Entry moved = top();
    remove_top();
    insert(moved);
    settle();
  }

  /// Applies `refresh` to every entry and restores the order.
  template <class Refresh>
  void refresh_all(Refresh refresh) {
    std::vector<Entry> all;
    all.reserve(size_);
    all.insert(all.end(), run_.begin() + static_cast<std::ptrdiff_t>(run_next_), run_.end());
    all.insert(all.end(), near_.begin(), near_.end());
    all.insert(all.end(), far_.begin(), far_.end());
    for_each_bucket([&](std::vector<Entry>& bucket) { all.insert(all.end(), bucket.begin(), bucket.end()); });
    for (Entry& entry : all) refresh(entry);
    assign(all);
  }

 private:
  static constexpr std::uint32_t kWindow = 1u << 12;
  static constexpr bool kRadix = requires { requires Entry::kRankOrderedWithinStart; };
  static constexpr std::size_t kWords = kWindow / 64;
  static constexpr unsigned kMaxDigitBits = 11;
  static constexpr std::size_t kFirstCapacity = 16;
  static constexpr std::size_t kMaxSpareCapacity = 256;

  static void heap_push(std::vector<Entry>& heap, const Entry& entry) {
    std::size_t at = heap.size();
    heap.push_back(entry);
    while (at > 0) {
      const std::size_t parent = (at - 1) / 2;
      if (!entry.ahead_of(heap[parent])) break;
      heap[at] = heap[parent];
      at = parent;
    }
    heap[at] = entry;
  }

  static void heap_pop(std::vector<Entry>& heap) {
    // The front may already hold a changed priority, so it is never compared.
    const Entry moving = heap.back();
    heap.pop_back();
    if (heap.empty()) return;
    std::size_t at = 0;
    for (;;) {
      std::size_t child = 2 * at + 1;
      if (child >= heap.size()) break;
      if (child + 1 < heap.size() && heap[child + 1].ahead_of(heap[child])) ++child;
      if (!heap[child].ahead_of(moving)) break;
      heap[at] = heap[child];
      at = child;
    }
    heap[at] = moving;
  }

  template <class Visit>
  void for_each_bucket(Visit visit) {
    for (std::size_t w = 0; w < kWords; ++w)
      for (std::uint64_t bits = occupied_[w]; bits != 0; bits &= bits - 1)
        visit(buckets_[64 * w + static_cast<std::size_t>(std::countr_zero(bits))]);
  }

  void insert(const Entry& entry) {
    if (entry.start() <= cursor_)
      heap_push(near_, entry);
    else
      add_future(entry);
  }

  // Takes an entry starting after the cursor. Every stale top that moves to
  // a later start comes through here, so the common case (an open bucket in
  // the window) stays inline and opening a bucket does not.
  void add_future(const Entry& entry) {
    const std::uint64_t start = entry.start();
    ++future_;
    if (start - cursor_ >= kWindow) {
      heap_push(far_, entry);
      return;
    }
    const std::size_t slot = start % kWindow;
    if (((occupied_[slot / 64] >> (slot % 64)) & 1) == 0) open_bucket(slot);
    buckets_[slot].push_back(entry);
  }

  // Marks an empty bucket as occupied and gives it storage to grow in.
  [[gnu::noinline]] void open_bucket(std::size_t slot) {
    if (buckets_.empty()) buckets_.resize(kWindow);
    occupied_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    occupied_words_ |= std::uint64_t{1} << (slot / 64);
    std::vector<Entry>& bucket = buckets_[slot];
    if (bucket.capacity() != 0) return;
    if (spare_.empty()) {
      // A fresh bucket would otherwise regrow from one entry.
      bucket.reserve(kFirstCapacity);
    } else {
      bucket.swap(spare_.back());
      spare_.pop_back();
    }
  }

  void remove_top() {
    if (from_run_)
      ++run_next_;
    else
      heap_pop(near_);
  }

  // The start of the first nonempty bucket, if any: the rest of the cursor's
  // word first, then the first nonempty word after it, found at once in the
  // word summary (wrapping round to the cursor's own word, whose bits below
  // the cursor are then the latest starts).
  std::optional<std::uint64_t> next_bucket_start() const {
    static_assert(kWords == 64, "one summary word covers the ring");
    const auto from = static_cast<std::uint32_t>((cursor_ + 1) % kWindow);
    const std::uint32_t word = from / 64;
    const std::uint32_t bit = from % 64;
    if (const std::uint64_t bits = occupied_[word] >> bit; bits != 0)
      return cursor_ + 1 + static_cast<std::uint32_t>(std::countr_zero(bits));
    const std::uint64_t after = std::rotr(occupied_words_, static_cast<int>((word + 1) % 64));
    if (after == 0) return std::nullopt;
    const auto skipped = static_cast<std::uint32_t>(std::countr_zero(after));
    const std::uint32_t next = (word + 1 + skipped) % 64;
    const std::uint32_t ahead = (64 - bit) + 64 * skipped + static_cast<std::uint32_t>(std::countr_zero(occupied_[next]));
    if (ahead >= kWindow) return std::nullopt;
    return cursor_ + 1 + ahead;
  }

  // Sorts the run, whose entries share one start. Static entries then order
  // by rank alone, and long runs are radix-sorted on it, in as few passes of
  // at most 11 bits as the largest rank needs (two for up to four million
  // transfers), the bits shared evenly between the passes.
  void sort_run() {
    if constexpr (kRadix) {
      if (run_.size() >= 256) {
        std::uint32_t highest = 0;
        for (const Entry& entry : run_) highest |= entry.rank();
        const auto bits = static_cast<unsigned>(std::bit_width(highest));
        const unsigned passes = std::max(1u, (bits + kMaxDigitBits - 1) / kMaxDigitBits);
        const unsigned digit = (bits + passes - 1) / passes;
        const std::uint32_t mask = (std::uint32_t{1} << digit) - 1;
        scratch_.resize(run_.size());
        for (unsigned pass = 0; pass < passes; ++pass) {
          const unsigned shift = pass * digit;
          std::fill_n(count_.begin(), std::size_t{mask} + 2, 0u);
          for (const Entry& entry : run_) ++count_[((entry.rank() >> shift) & mask) + 1];
          for (std::size_t d = 1; d <= mask + std::size_t{1}; ++d) count_[d] += count_[d - 1];
          for (const Entry& entry : run_) scratch_[count_[(entry.rank() >> shift) & mask]++] = entry;
          run_.swap(scratch_);
        }
        return;
      }
    }
    std::sort(run_.begin(), run_.end(), [](const Entry& a, const Entry& b) {
      if constexpr (requires { a.ahead_within_start(b); })
        return a.ahead_within_start(b);
      else
        return a.ahead_of(b);
    });
  }

  // Makes the top current: when the run and the heap are both used up, the
  // entries of the next start become the run. Most calls find the run still
  // going, so that check stays inline and the advance does not.
  void settle() {
    if (run_next_ == run_.size() && near_.empty() && future_ > 0) advance();
    from_run_ = run_next_ < run_.size() && (near_.empty() || run_[run_next_].ahead_of(near_.front()));
  }

  // Moves the cursor to the next start: its entries (from its bucket, the far
  // heap or both) become the run; the used run's storage is kept for a later
  // bucket rather than freed.
  [[gnu::noinline]] void advance() {
    run_.clear();
    run_next_ = 0;
    const std::optional<std::uint64_t> bucket = next_bucket_start();
    const bool from_far = !far_.empty() && (!bucket || far_.front().start() <= *bucket);
    cursor_ = from_far ? far_.front().start() : *bucket;
    if (bucket && *bucket == cursor_) {
      const std::size_t slot = cursor_ % kWindow;
      run_.swap(buckets_[slot]);
      // The used run's storage waits for a later bucket, unless a long run
      // left it so large that keeping it would hold memory no bucket needs.
      if (buckets_[slot].capacity() <= kMaxSpareCapacity) {
        spare_.emplace_back();
        spare_.back().swap(buckets_[slot]);
      } else {
        std::vector<Entry>().swap(buckets_[slot]);
      }
      occupied_[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
      if (occupied_[slot / 64] == 0) occupied_words_ &= ~(std::uint64_t{1} << (slot / 64));
    }
    const std::size_t from_buckets = run_.size();
    while (!far_.empty() && far_.front().start() == cursor_) {
      run_.push_back(far_.front());
      heap_pop(far_);
    }
    future_ -= run_.size();
    // Entries from the far heap alone arrive in order.
    if (from_buckets > 0) sort_run();
  }

  std::size_t size_ = 0;
  std::uint64_t cursor_ = 0;  ///< start cycle of the run; buckets hold later starts
  std::vector<Entry> run_;    ///< sorted, consumed from run_next_
  std::size_t run_next_ = 0;
  std::vector<Entry> near_;                  ///< heap of entries starting at or before the cursor
  std::vector<Entry> far_;                   ///< heap of entries starting a window or more after the cursor when pushed
  bool from_run_ = false;                    ///< whether the top is the run's front
  std::vector<std::vector<Entry>> buckets_;  ///< ring by start cycle, unsorted; sized on first use
  std::array<std::uint64_t, kWords> occupied_{};  ///< nonempty buckets
  std::uint64_t occupied_words_ = 0;              ///< nonzero words of `occupied_`
  std::size_t future_ = 0;                        ///< entries in the buckets and the far heap
  std::vector<std::vector<Entry>> spare_;         ///< emptied storage for the next new bucket
  std::vector<Entry> scratch_;                    ///< radix sort buffer
  std::array<std::uint32_t, (std::size_t{1} << kMaxDigitBits) + 1> count_{};  ///< radix digit counts
};

}  // namespace kel_codegen::exchange
