// A growable array that keeps its first N elements inline and moves to the
// heap only beyond them, for the many short lists of a phase (a transfer's
// destinations, source addresses and memory elements), which are almost always
// one or two long: a phase of them then costs no allocation per list.
// Invariants: `size() <= capacity()`; the elements live inline exactly while
// `capacity() == N`; element types are trivially copyable, so elements move as
// bytes and need no destruction.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "kel_runtime/Invariant.h"

namespace kel_runtime {

template <class T, std::size_t N>
class SmallVector {
  static_assert(N > 0 && std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "elements move as bytes and are never destroyed");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVector() noexcept = default;
  SmallVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
  template <std::input_iterator It>
  SmallVector(It first, It last) {
    assign(first, last);
  }
  explicit SmallVector(std::span<const T> values) { assign(values.begin(), values.end()); }
  // Implicit, so that a record holding one may be built from a vector.
  SmallVector(const std::vector<T>& values) { assign(values.begin(), values.end()); }
  SmallVector(const SmallVector& other) { assign(other.begin(), other.end()); }
  SmallVector(SmallVector&& other) noexcept { take(other); }
  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  SmallVector& operator=(const std::vector<T>& values) {
    assign(values.begin(), values.end());
    return *this;
  }
  SmallVector& operator=(std::initializer_list<T> values) {
    assign(values.begin(), values.end());
    return *this;
  }
  ~SmallVector() { release(); }

  template <std::input_iterator It>
  void assign(It first, It last) {
    clear();
    if constexpr (std::forward_iterator<It>) reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) push_back(*first);
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  T* data() noexcept { return on_heap() ? storage_.heap : inline_data(); }
  const T* data() const noexcept { return on_heap() ? storage_.heap : inline_data(); }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }

  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T& front() noexcept { return data()[0]; }
  const T& front() const noexcept { return data()[0]; }
  T& back() noexcept { return data()[size_ - 1]; }
  const T& back() const noexcept { return data()[size_ - 1]; }

  void reserve(std::size_t wanted) {
    if (wanted > capacity_) grow_to(wanted);
  }
  void clear() noexcept { size_ = 0; }
  void resize(std::size_t n, const T& value = T{}) {
    reserve(n);
    for (std::size_t i = size_; i < n; ++i) std::construct_at(data() + i, value);
    size_ = static_cast<std::uint32_t>(n);
  }
  void push_back(const T& value) {
    if (size_ == capacity_) {
      // `value` may be an element of this array.
      const T copy = value;
      grow_to(std::size_t{capacity_} * 2);
      std::construct_at(data() + size_, copy);
    } else {
      std::construct_at(data() + size_, value);
    }
    ++size_;
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    push_back(T{std::forward<Args>(args)...});
    return back();
  }
  void pop_back() noexcept { --size_; }
  /// Removes [first, last), moving the rest down; returns the new position of `last`.
  T* erase(const T* first, const T* last) noexcept {
    T* to = data() + (first - data());
    const T* stop = end();
    std::memmove(static_cast<void*>(to), last, static_cast<std::size_t>(stop - last) * sizeof(T));
    size_ -= static_cast<std::uint32_t>(last - first);
    return to;
  }
  T* erase(const T* at) noexcept { return erase(at, at + 1); }

  /// A copy as a standard vector, for records that keep one.
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

  friend bool operator==(const SmallVector& a, const SmallVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const SmallVector& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend auto operator<=>(const SmallVector& a, const SmallVector& b) requires std::three_way_comparable<T> {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool on_heap() const noexcept { return capacity_ > N; }
  T* inline_data() noexcept { return reinterpret_cast<T*>(storage_.bytes); }
  const T* inline_data() const noexcept { return reinterpret_cast<const T*>(storage_.bytes); }

  void grow_to(std::size_t wanted) {
    expect(wanted <= UINT32_MAX, "small vector size fits u32");
    T* fresh = std::allocator<T>().allocate(wanted);
    std::memcpy(static_cast<void*>(fresh), data(), std::size_t{size_} * sizeof(T));
    release();
    storage_.heap = fresh;
    capacity_ = static_cast<std::uint32_t>(wanted);
  }
  void release() noexcept {
    if (on_heap()) std::allocator<T>().deallocate(storage_.heap, capacity_);
    capacity_ = N;
  }
  // Leaves `other` empty and inline; this one is empty and inline on entry.
  void take(SmallVector& other) noexcept {
    if (other.on_heap()) {
      storage_.heap = other.storage_.heap;
      capacity_ = other.capacity_;
      other.capacity_ = N;
    } else {
      std::memcpy(storage_.bytes, other.storage_.bytes, sizeof(storage_.bytes));
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  union Storage {
    alignas(T) std::byte bytes[sizeof(T) * N];
    T* heap;
  } storage_{};
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = N;
};

}  // namespace kel_runtime
