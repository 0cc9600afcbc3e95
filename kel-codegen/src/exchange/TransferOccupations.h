// Each transfer's occupations of serial resources, relative to its offset,
// and the least distance two transfers that share a resource keep between
// their offsets. Invariant: each transfer's occupations sort by resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kel_codegen::exchange {

/// One occupation [o + start, o + end) of a serial resource by a transfer
/// placed at offset o; occupations of one resource by two transfers never
/// overlap. `resource` names the resource (a `serial_resource_key`).
struct Occupation {
  std::uint64_t resource = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

/// Every transfer's occupations, each transfer's sorted by resource.
class TransferOccupations {
 public:
  /// Opens the next transfer's occupations.
  void begin_transfer() { first_.push_back(all_.size()); }
  void add(std::uint64_t resource, std::uint64_t start, std::uint64_t end) { all_.push_back({resource, start, end}); }
  /// Closes the last transfer: sorts its occupations.
  void end_transfer();

  std::size_t transfers() const { return first_.size(); }
  std::span<const Occupation> of(std::size_t x) const {
    const std::size_t end = x + 1 < first_.size() ? first_[x + 1] : all_.size();
    return std::span<const Occupation>(all_).subspan(first_[x], end - first_[x]);
  }

 private:
  std::vector<std::size_t> first_;
  std::vector<Occupation> all_;
};

/// The least o_Y - o_X when o_X <= o_Y (`forward`) and the least o_X - o_Y
/// when o_Y <= o_X (`backward`), for two transfers X and Y that share a
/// resource.
struct Steps {
  std::uint64_t forward = 0;
  std::uint64_t backward = 0;
};

/// The steps between X (occupations `x`) and Y (`y`) over every resource
/// they share with nonempty occupations; nothing when they share none.
/// `work` counts the occupations compared.
std::optional<Steps> steps_between(std::span<const Occupation> x, std::span<const Occupation> y, std::uint64_t& work);

/// Each nonempty occupation as (resource, transfer), sorted: the transfers
/// of one resource lie together, in index order.
using ResourceUsers = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

/// The users of every resource; empty beyond 2^32 transfers.
ResourceUsers resource_users(const TransferOccupations& occupations);

/// Two transfers that share a resource, the lower index first, and the
/// steps from the first to the second.
struct SharingPair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  Steps steps;
};

/// The pairs of transfers that share a resource with at most 64 users, each
/// pair once, at most 2^22 of them: the dense resources are left to the
/// serial sets.
std::vector<SharingPair> sharing_pairs(const TransferOccupations& occupations, const ResourceUsers& users);

}  // namespace kel_codegen::exchange
