// The careful snapshot reader's input: a memory block or a file read in
// fixed-size chunks, as the JSON reader's stream, keeping what it takes to
// turn a byte offset into a line and a column.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <utility>

namespace kel_codegen::exchange::snapshot_reading {

// Input over either a memory block or a file read in fixed-size chunks. The
// chunk is refilled as soon as its last byte is taken, so `cur_ == end_` only
// at the end of input. Newlines of finished chunks are folded into a count,
// which is all that locating an error later needs.
class TrackedStream {
 public:
  using Ch = char;

  explicit TrackedStream(std::string_view text)
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  TrackedStream(std::FILE* file, char* buffer, std::size_t capacity)
      : begin_(buffer), cur_(buffer), end_(buffer), file_(file), buffer_(buffer), capacity_(capacity) {
    refill();
  }

  Ch Peek() const { return cur_ != end_ ? *cur_ : '\0'; }
  Ch Take() {
    if (cur_ == end_) return '\0';
    const Ch c = *cur_++;
    if (cur_ == end_ && file_ != nullptr) [[unlikely]]
      refill();
    return c;
  }
  std::size_t Tell() const { return consumed_before_ + static_cast<std::size_t>(cur_ - begin_); }

  // Output side of the stream concept; a reader never writes.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  /// True at the real end of input (a NUL byte in the input is not the end).
  bool exhausted() const { return cur_ == end_; }
  bool read_failed() const { return read_failed_; }
  int read_errno() const { return read_errno_; }

  /// 1-based line and the column after the first `offset` bytes of input;
  /// `offset` lies in the current chunk or inside the token that ends there.
  std::pair<std::size_t, std::size_t> position(std::size_t offset) const {
    std::size_t lines = lines_before_;
    std::size_t line_start = line_start_;
    if (offset >= consumed_before_) {
      const std::size_t local = std::min(offset - consumed_before_, static_cast<std::size_t>(end_ - begin_));
      for (std::size_t i = 0; i < local; ++i) {
        if (begin_[i] == '\n') {
          ++lines;
          line_start = consumed_before_ + i + 1;
        }
      }
    }
    // Tokens never span a newline, so an offset in an earlier chunk is on the
    // line that was current when the chunk ended.
    return {lines + 1, offset > line_start ? offset - line_start : 0};
  }

 private:
  void refill() {
    for (const char* p = begin_; p != end_; ++p) {
      if (*p == '\n') {
        ++lines_before_;
        line_start_ = consumed_before_ + static_cast<std::size_t>(p - begin_) + 1;
      }
    }
    consumed_before_ += static_cast<std::size_t>(end_ - begin_);
    errno = 0;
    const std::size_t n = std::fread(buffer_, 1, capacity_, file_);
    if (n < capacity_) {
      if (std::ferror(file_)) {
        read_failed_ = true;
        read_errno_ = errno;
      }
      file_ = nullptr;
    }
    begin_ = buffer_;
    cur_ = buffer_;
    end_ = buffer_ + n;
  }

  const char* begin_;
  const char* cur_;
  const char* end_;
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t consumed_before_ = 0;  // bytes of finished chunks
  std::size_t lines_before_ = 0;     // newlines in finished chunks
  std::size_t line_start_ = 0;       // offset just after the last of them
  bool read_failed_ = false;
  int read_errno_ = 0;
};

}  // namespace kel_codegen::exchange::snapshot_reading
