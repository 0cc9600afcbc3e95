// A recursive-descent reader over a window of the input that always holds at
// least kMargin bytes ahead of the cursor (unless the input ends first), so
// that a token is scanned without bounds checks beyond its window; a token
// longer than the margin makes it give up. Every parse step returns false to
// give up; nothing is reported.
#include "exchange/SnapshotFastPath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "kel_codegen/exchange/SnapshotFields.h"

namespace kel_codegen::exchange {
namespace {

// Longer than any key, width name or in-range integer of a snapshot.
constexpr std::ptrdiff_t kMargin = 64;
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
// The records nest seven deep; tokens stay below the margin.
constexpr std::size_t kLeastDepth = 8;
constexpr std::size_t kLeastTokenBytes = 1024;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

class FastReader {
 public:
  explicit FastReader(std::string_view text) : cur_(text.data()), end_(text.data() + text.size()) {}
  explicit FastReader(std::FILE* file) : file_(file), buffer_(kChunkBytes + kMargin) {
    cur_ = end_ = buffer_.data();
    refill();
  }

  std::optional<ExchangeScheduleSnapshot> read() {
    ExchangeScheduleSnapshot snapshot;
    if (!read_snapshot(snapshot)) return std::nullopt;
    if (peek() != '\0' || cur_ != end_ || failed_) return std::nullopt;
    return snapshot;
  }

 private:
  // Moves the unread bytes to the front and reads more behind them; false at
  // the end of input or on a read error.
  bool refill() {
    if (file_ == nullptr) return false;
    const std::size_t left = static_cast<std::size_t>(end_ - cur_);
    std::memmove(buffer_.data(), cur_, left);
    const std::size_t n = std::fread(buffer_.data() + left, 1, buffer_.size() - left, file_);
    if (n < buffer_.size() - left) {
      failed_ = std::ferror(file_) != 0;
      file_ = nullptr;
    }
    cur_ = buffer_.data();
    end_ = cur_ + left + n;
    return n > 0;
  }

  // The next byte after white space, with the margin available behind it;
  // NUL at the end of input.
  char peek() {
    // Writers put at most one space between tokens.
    if (end_ - cur_ > kMargin) [[likely]] {
      if (!is_space(*cur_)) return *cur_;
      if (!is_space(cur_[1])) return *++cur_;
    }
    return peek_slowly();
  }

  char peek_slowly() {
    for (;;) {
      while (cur_ != end_ && is_space(*cur_)) ++cur_;
      if (end_ - cur_ >= kMargin || file_ == nullptr) return cur_ != end_ ? *cur_ : '\0';
      if (!refill() && cur_ == end_) return '\0';
    }
  }

  bool consume(char c) {
    if (peek() != c) return false;
    ++cur_;
    return true;
  }

  // A string without escapes that ends within the window. Its bytes are not
  // checked: every caller compares it with a known name, which an escape, a
  // control byte or a malformed character can never equal.
  bool string(std::string_view& out) {
    if (!consume('"')) return false;
    const char* const start = cur_;
    const auto length = std::min(end_ - start, kMargin);
    const auto* quote = static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(length)));
    if (quote == nullptr) return false;
    out = std::string_view(start, static_cast<std::size_t>(quote - start));
    cur_ = quote + 1;
    return true;
  }

  // An integer without sign, fraction or exponent that fits T.
  template <class T>
  bool integer(T& out) {
    if (peek() == '\0') return false;
    const char* p = cur_;
    auto digit = static_cast<unsigned>(*p - '0');
    if (digit > 9) return false;
    std::uint64_t value = digit;
    ++p;
    if (digit != 0) {
      // The margin covers every in-range integer; a longer run fails the range check first.
      while (p != end_ && (digit = static_cast<unsigned>(*p - '0')) <= 9) {
        value = value * 10 + digit;
        if (value > std::numeric_limits<T>::max()) return false;
        ++p;
      }
    }
    if (p != end_ && (*p == '.' || *p == 'e' || *p == 'E' || static_cast<unsigned>(*p - '0') <= 9)) return false;
    cur_ = p;
    out = static_cast<T>(value);
    return true;
  }

  // `{ "key": value, ... }` with every field of `kRecord` exactly once;
  // `value` reads the value of a field. The key is resolved before anything
  // else is read: a refill moves the window.
  template <SnapshotRecord kRecord, class Value>
  bool record(Value&& value) {
    if (!consume('{')) return false;
    std::uint32_t seen = 0;
    do {
      std::string_view key;
      if (!string(key)) return false;
      const auto field = field_named<kRecord>(key);
      if (!field) return false;
      const std::uint32_t bit = field_bit(*field);
      if ((seen & bit) != 0 || !consume(':') || !value(*field)) return false;
      seen |= bit;
    } while (consume(','));
    constexpr std::uint32_t kRequired = required_fields(kRecord);
    return seen == kRequired && consume('}');
  }

  // `[ element, ... ]`, possibly empty.
  template <class Element>
  bool sequence(Element&& element) {
    if (!consume('[')) return false;
    if (peek() == ']') {
      ++cur_;
      return true;
    }
    do {
      if (!element()) return false;
    } while (consume(','));
    return consume(']');
  }

  bool read_snapshot(ExchangeScheduleSnapshot& snapshot) {
    return record<SnapshotRecord::Snapshot>([&](SnapshotField field) {
      switch (field) {
        case SnapshotField::SchemaVersion:
          return integer(snapshot.schema_version);
        case SnapshotField::TileCount:
          return integer(snapshot.tile_count);
        default:
          return sequence([&] { return read_problem(snapshot.phases.emplace_back()); });
      }
    });
  }

  // A repeated phase id gives up: the careful reader keeps what validation
  // needs to reject it.
  bool read_problem(ExchangeScheduleProblem& problem) {
    return record<SnapshotRecord::Problem>([&](SnapshotField field) {
             if (field == SnapshotField::Phase) return integer(problem.phase);
             return sequence([&] { return read_transfer(problem.transfers.emplace_back()); });
           }) &&
           phase_ids_.insert(problem.phase).second;
  }

  bool read_transfer(ExchangeScheduleTransfer& transfer) {
    return record<SnapshotRecord::Transfer>([&](SnapshotField field) {
      switch (field) {
        case SnapshotField::Source:
          return integer(transfer.source);
        case SnapshotField::SourceAddresses:
          return sequence([&] { return integer(transfer.source_addresses.emplace_back()); });
        case SnapshotField::Destinations:
          return sequence([&] { return read_destination(transfer.destinations.emplace_back()); });
        case SnapshotField::Words:
          return integer(transfer.words);
        default:
          return read_width(transfer.width);
      }
    });
  }

  bool read_destination(ExchangeScheduleDestination& destination) {
    return record<SnapshotRecord::Destination>([&](SnapshotField field) {
      return field == SnapshotField::DestinationTile ? integer(destination.tile) : integer(destination.address);
    });
  }

  bool read_width(ExchangeItemWidth& width) {
    std::string_view name;
    if (!string(name)) return false;
    const auto named = width_named(name);
    if (!named) return false;
    width = *named;
    return true;
  }

  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  bool failed_ = false;
  std::unordered_set<std::uint32_t> phase_ids_;  // membership only
};

bool within_limits(const SnapshotReadLimits& limits) {
  return limits.max_depth >= kLeastDepth && limits.max_token_bytes >= kLeastTokenBytes;
}

// Exhaustion gives up too: the careful reader reports it where it happens.
template <class Input>
std::optional<ExchangeScheduleSnapshot> read_fast(Input input, const SnapshotReadLimits& limits) {
  if (!within_limits(limits)) return std::nullopt;
  try {
    return FastReader(input).read();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ExchangeScheduleSnapshot> fast_parse_snapshot(std::string_view json, const SnapshotReadLimits& limits) {
  return read_fast(json, limits);
}

std::optional<ExchangeScheduleSnapshot> fast_read_snapshot(std::FILE* file, const SnapshotReadLimits& limits) {
  return read_fast(file, limits);
}

}  // namespace kel_codegen::exchange
