// A copy-on-write sequence stored in shared chunks of `kChunkCapacity<T>`
// elements, so that a clone costs one reference per chunk and an edit copies
// only the chunks it changes. Invariants: every chunk but the last is full,
// the last holds at least one element, there is no empty chunk, and a chunk
// referenced by more than one sequence is never changed.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kel_runtime/Invariant.h"

namespace kel_exchange {

/// Elements per chunk of `T`: the most, up to 128 and a power of two, whose
/// storage fits in 1 KiB. A phase holds many short sequences (a few rows per
/// tile), and the allocator writes at both ends of a chunk: a long first chunk
/// costs the page faults of both ends even where it holds one element.
template <class T>
inline constexpr std::size_t kChunkCapacity = std::bit_floor(std::clamp<std::size_t>(1024 / sizeof(T), 1, 128));

// AddressSanitizer builds, as GCC (__SANITIZE_ADDRESS__) and Clang
// (__has_feature) announce them.
#if defined(__has_feature)
#define KEL_HAS_FEATURE(feature) __has_feature(feature)
#else
#define KEL_HAS_FEATURE(feature) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || KEL_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#undef KEL_HAS_FEATURE

/// A range whose elements can be copied into a `Chunked<T>`.
template <class R, class T>
concept RangeOf = std::ranges::input_range<R> && std::constructible_from<T, std::ranges::range_reference_t<R>>;

template <class T>
class Chunked {
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T> &&
                    std::is_copy_constructible_v<T> && std::is_nothrow_destructible_v<T>,
                "chunk edits shift elements by moving them and must not fail halfway");

  static constexpr std::size_t kCapacity = kChunkCapacity<T>;
  static constexpr std::size_t kShift = std::countr_zero(kCapacity);
  static constexpr std::size_t kMask = kCapacity - 1;
  static_assert((std::size_t{1} << kShift) == kCapacity);

  // One allocation holds the count, the size and room for exactly
  // `kCapacity` elements; only the first `size` slots hold live objects.
  struct Chunk {
    Chunk() noexcept {}  // user-provided so that `new Chunk` leaves the storage untouched
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    ~Chunk() { std::destroy_n(data(), size); }

    T* data() noexcept { return reinterpret_cast<T*>(storage); }
    const T* data() const noexcept { return reinterpret_cast<const T*>(storage); }

    std::atomic<std::uint32_t> refs{1};
    std::uint32_t size = 0;
    alignas(T) std::byte storage[sizeof(T) * kCapacity];
  };

 public:
  using value_type = T;
  using size_type = std::size_t;

  /// Random-access read-only iterator; stays valid until the sequence is changed.
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;

    reference operator*() const { return chunks_[index_ >> kShift]->data()[index_ & kMask]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }

    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    const_iterator& operator--() {
      --index_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator old = *this;
      --index_;
      return old;
    }
    const_iterator& operator+=(difference_type n) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
    friend std::strong_ordering operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.index_ <=> b.index_;
    }

   private:
    friend class Chunked;
    const_iterator(Chunk* const* chunks, std::size_t index) : chunks_(chunks), index_(index) {}

    Chunk* const* chunks_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;

  Chunked() noexcept = default;

  /// A clone: shares every chunk (one count increment each), copies no element.
  Chunked(const Chunked& other) : chunks_(other.chunks_), len_(other.len_) {
    for (Chunk* c : chunks_) c->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Chunked(Chunked&& other) noexcept : chunks_(std::exchange(other.chunks_, {})), len_(std::exchange(other.len_, 0)) {}
  /// A clone into this sequence's own chunk table, whose room is kept: a
  /// sequence that is cleared and assigned again does not allocate.
  Chunked& operator=(const Chunked& other) {
    if (this != &other) {
      // The new references first: both sequences may hold the same chunks.
      for (Chunk* c : other.chunks_) c->refs.fetch_add(1, std::memory_order_relaxed);
      for (Chunk* c : chunks_) release(c);
      chunks_.assign(other.chunks_.begin(), other.chunks_.end());
      len_ = other.len_;
    }
    return *this;
  }
  Chunked& operator=(Chunked&& other) noexcept {
    if (this != &other) {
      Chunked taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  ~Chunked() {
    for (Chunk* c : chunks_) release(c);
  }

  Chunked clone() const { return Chunked(*this); }
  void swap(Chunked& other) noexcept {
    chunks_.swap(other.chunks_);
    std::swap(len_, other.len_);
  }

  std::size_t len() const noexcept { return len_; }
  bool is_empty() const noexcept { return len_ == 0; }

  /// Appends; copies at most the last chunk.
  void push(const T& value) { emplace_back_impl(value); }
  void push(T&& value) { emplace_back_impl(std::move(value)); }

  /// Pushes the values in order.
  template <RangeOf<T> R>
  void extend(R&& values) {
    for (auto&& v : values) push(T(std::forward<decltype(v)>(v)));
  }
  void extend(std::initializer_list<T> values) {
    for (const T& v : values) push(v);
  }

  /// Shortens to `new_len` (at most len()). Cutting at a multiple of the capacity only
  /// releases chunks; otherwise the new last chunk is made unique and cut.
  void truncate(std::size_t new_len) {
    kel_runtime::expect(new_len <= len_, "chunked sequence truncated beyond its length");
    if (new_len == len_) return;  // nothing to cut, so nothing to copy
    const std::size_t keep = (new_len + kMask) >> kShift;
    while (chunks_.size() > keep) {
      release(chunks_.back());
      chunks_.pop_back();
    }
    const std::size_t tail = new_len & kMask;
    if (tail != 0) {
      Chunk* last = make_unique(keep - 1);
      std::destroy(last->data() + tail, last->data() + last->size);
      last->size = static_cast<std::uint32_t>(tail);
    }
    len_ = new_len;
  }

  /// Inserts before position `index` (at most len()); later elements ripple
  /// one place up across the chunk boundaries, copying every chunk from the
  /// edited one on if shared.
  void insert(std::size_t index, T value) {
    kel_runtime::expect(index <= len_, "chunked sequence insert position beyond its length");
    if (index == len_) {
      push(std::move(value));
      return;
    }
    std::size_t ci = index >> kShift;
    std::size_t pos = index & kMask;
    T carry = std::move(value);
    for (;;) {
      if (ci == chunks_.size()) {
        Chunk* fresh = new_chunk();
        chunks_.push_back(fresh);
        ::new (static_cast<void*>(fresh->data())) T(std::move(carry));
        fresh->size = 1;
        break;
      }
      Chunk* c = make_unique(ci);
      T* d = c->data();
      const std::size_t size = c->size;
      if (size < kCapacity) {
        insert_into(d, size, pos, std::move(carry));
        c->size = static_cast<std::uint32_t>(size + 1);
        break;
      }
      // Full chunk: its last element moves on to the front of the next one.
      T out = std::move(d[kMask]);
      std::move_backward(d + pos, d + kMask, d + kCapacity);
      d[pos] = std::move(carry);
      carry = std::move(out);
      ++ci;
      pos = 0;
    }
    ++len_;
  }

  /// Removes the element at `index` (below len()); later elements ripple one
  /// place down, copying every chunk from the edited one on if shared.
  void remove(std::size_t index) {
    kel_runtime::expect(index < len_, "chunked sequence remove position beyond its length");
    std::size_t ci = index >> kShift;
    Chunk* c = make_unique(ci);
    T* d = c->data();
    std::move(d + (index & kMask) + 1, d + c->size, d + (index & kMask));
    // The slot d[size - 1] now holds a moved-from element to be refilled or destroyed.
    for (++ci; ci < chunks_.size(); ++ci) {
      Chunk* next = make_unique(ci);
      T* nd = next->data();
      d[kMask] = std::move(nd[0]);
      std::move(nd + 1, nd + next->size, nd);
      c = next;
      d = nd;
    }
    std::destroy_at(d + (c->size - 1));
    --c->size;
    if (c->size == 0) {
      release(c);
      chunks_.pop_back();
    }
    --len_;
  }

  /// Replaces the element at `index` (below len()); copies its chunk if shared.
  void set(std::size_t index, T value) {
    kel_runtime::expect(index < len_, "chunked sequence index out of bounds");
    make_unique(index >> kShift)->data()[index & kMask] = std::move(value);
  }

  /// Element `index`; an index at or beyond len() stops the program.
  const T& operator[](std::size_t index) const {
    kel_runtime::expect(index < len_, "chunked sequence index out of bounds");
    return chunks_[index >> kShift]->data()[index & kMask];
  }
  const T& back() const { return (*this)[len_ - 1]; }

  const_iterator begin() const noexcept { return const_iterator(chunks_.data(), 0); }
  const_iterator end() const noexcept { return const_iterator(chunks_.data(), len_); }
  std::ranges::subrange<const_iterator> iter() const noexcept { return {begin(), end()}; }

  /// Copies of the elements start..end-1 (empty when end <= start); every
  /// position is bounds-checked.
  std::vector<T> range(std::size_t start, std::size_t end) const {
    std::vector<T> out;
    if (end > start) out.reserve(end - start);
    append_range(start, end, out);
    return out;
  }
  /// Appends copies of the elements start..end-1 (none when end <= start) to
  /// `out`, a chunk at a time; every position is bounds-checked.
  void append_range(std::size_t start, std::size_t end, std::vector<T>& out) const {
    if (end <= start) return;
    kel_runtime::expect(end <= len_, "chunked sequence index out of bounds");
    for (std::size_t i = start; i < end;) {
      const Chunk* c = chunks_[i >> kShift];
      const std::size_t from = i & kMask;
      const std::size_t to = std::min<std::size_t>(c->size, from + (end - i));
      out.insert(out.end(), c->data() + from, c->data() + to);
      i += to - from;
    }
  }

  /// Number of chunks: ceil(len() / kCapacity).
  std::size_t chunk_count() const noexcept { return chunks_.size(); }
  /// Elements of chunk `chunk`, for bulk reads.
  std::span<const T> chunk(std::size_t index) const {
    kel_runtime::expect(index < chunks_.size(), "chunked sequence chunk index out of bounds");
    return {chunks_[index]->data(), chunks_[index]->size};
  }
  /// How many sequences currently reference chunk `chunk`.
  std::uint32_t chunk_use_count(std::size_t index) const {
    kel_runtime::expect(index < chunks_.size(), "chunked sequence chunk index out of bounds");
    return chunks_[index]->refs.load(std::memory_order_acquire);
  }
  /// Whether both sequences hold the very same chunk at position `chunk`.
  bool shares_chunk_with(const Chunked& other, std::size_t index) const noexcept {
    return index < chunks_.size() && index < other.chunks_.size() && chunks_[index] == other.chunks_[index];
  }

  /// Element-wise equality; chunks shared by both sides are not compared.
  friend bool operator==(const Chunked& a, const Chunked& b) requires std::equality_comparable<T> {
    if (a.len_ != b.len_) return false;
    for (std::size_t i = 0; i < a.chunks_.size(); ++i) {
      const Chunk* x = a.chunks_[i];
      const Chunk* y = b.chunks_[i];
      if (x != y && !std::equal(x->data(), x->data() + x->size, y->data())) return false;
    }
    return true;
  }

 public:
  /// Freed chunks a thread keeps for each element type outside `ChunkRecycling`.
  static constexpr std::size_t kUsualFreeChunks = 64;
  /// Sets how many freed chunks of this element type the calling thread
  /// keeps, handing back those beyond it; returns the previous limit.
  static std::size_t keep_freed_chunks(std::size_t limit) noexcept { return free_chunks().set_limit(limit); }

 private:
  // Storage of freed chunks, kept per thread for the next chunk of this
  // element type: copy-on-write edits free and allocate chunks of a few
  // kilobytes at a high rate, which the general allocator serves slowly and
  // from cold memory. A few dozen cover that churn; while a phase is lowered
  // (`ChunkRecycling`) the list keeps up to a phase's worth, so that the
  // chunks of a dropped schedule become the next schedule's.
  // AddressSanitizer builds keep none, so that a use after free is still caught.
  class FreeChunks {
   public:
    FreeChunks() = default;
    FreeChunks(const FreeChunks&) = delete;
    FreeChunks& operator=(const FreeChunks&) = delete;
    ~FreeChunks() {
      static_cast<void>(set_limit(0));  // a sequence outliving the thread's list frees its chunks directly
    }

    void* take() noexcept {
      if (head_ == nullptr) return nullptr;
      --count_;
      return std::exchange(head_, head_->next);
    }
    /// Keeps `storage` unless enough is kept already; false when not kept.
    bool keep(void* storage) noexcept {
      if (count_ >= limit_) return false;
      ++count_;
      head_ = ::new (storage) Node{head_};
      return true;
    }
    /// Keeps at most `limit` chunks from now on, handing back those beyond
    /// it; returns the previous limit.
    std::size_t set_limit(std::size_t limit) noexcept {
      const std::size_t previous = std::exchange(limit_, kAddressSanitizer ? 0 : limit);
      while (count_ > limit_) ::operator delete(take());
      return previous;
    }

   private:
    struct Node {
      Node* next;
    };
    Node* head_ = nullptr;
    std::size_t count_ = 0;
    std::size_t limit_ = kAddressSanitizer ? 0 : kUsualFreeChunks;
  };
  // Chunk storage comes from the plain operator new, aligned for a node.
  static_assert(sizeof(Chunk) >= sizeof(void*) && alignof(Chunk) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  static FreeChunks& free_chunks() noexcept {
    static thread_local FreeChunks chunks;
    return chunks;
  }

  static Chunk* new_chunk() {
    if (void* storage = free_chunks().take()) return ::new (storage) Chunk;
    return new Chunk;
  }

  static void release(Chunk* c) noexcept {
    if (c->refs.fetch_sub(1, std::memory_order_release) == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      c->~Chunk();
      if (!free_chunks().keep(c)) ::operator delete(c);
    }
  }

  // Makes chunk `ci` referenced by this sequence only and returns it.
  Chunk* make_unique(std::size_t ci) {
    Chunk* c = chunks_[ci];
    if (c->refs.load(std::memory_order_acquire) == 1) return c;
    Chunk* copy = new_chunk();
    // Element types with default member initialisers are not "trivial", so
    // the standard copy would go element by element; their bytes are enough.
    if constexpr (std::is_trivially_copyable_v<T>)
      std::memcpy(static_cast<void*>(copy->data()), c->data(), sizeof(T) * c->size);
    else
      std::uninitialized_copy_n(c->data(), c->size, copy->data());
    copy->size = c->size;
    chunks_[ci] = copy;
    release(c);
    return copy;
  }

  // Inserts into a chunk holding `size` < kCapacity live elements.
  static void insert_into(T* d, std::size_t size, std::size_t pos, T&& value) {
    if (pos == size) {
      ::new (static_cast<void*>(d + size)) T(std::move(value));
      return;
    }
    ::new (static_cast<void*>(d + size)) T(std::move(d[size - 1]));
    std::move_backward(d + pos, d + size - 1, d + size);
    d[pos] = std::move(value);
  }

  template <class U>
  void emplace_back_impl(U&& value) {
    if ((len_ & kMask) == 0) {
      // Construct first so that `value` may refer into this sequence.
      Chunk* fresh = new_chunk();
      ::new (static_cast<void*>(fresh->data())) T(std::forward<U>(value));
      fresh->size = 1;
      chunks_.push_back(fresh);
    } else {
      // Safe even when `value` lives in the last chunk: a shared chunk survives
      // its copy (others still hold it), and a unique one is appended in place.
      Chunk* last = make_unique(chunks_.size() - 1);
      ::new (static_cast<void*>(last->data() + last->size)) T(std::forward<U>(value));
      ++last->size;
    }
    ++len_;
  }

  std::vector<Chunk*> chunks_;
  std::size_t len_ = 0;
};

}  // namespace kel_exchange
