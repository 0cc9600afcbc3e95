// The serial-set argument of the schedule bound: transfers that pairwise
// share a serial resource (each pair perhaps another one) follow one another.
// Invariant: the result never exceeds the horizon of any materialised order
// whose offsets respect the heads and tails given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel_codegen::exchange {

/// One occupation [o + start, o + end) of a serial resource by a transfer
/// placed at offset o; occupations of one resource by two transfers never
/// overlap. `resource` names the resource (kind, tile, element packed).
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

/// The largest serial-set bound over sets of transfers that pairwise share a
/// resource, grown greedily from seeds in order of their longest occupation
/// within a fixed amount of work. `heads[x]` is at most x's offset and
/// `tails[x]` at most the horizon less x's offset, in every materialisation.
std::uint64_t serial_set_bound(const TransferOccupations& occupations, std::span<const std::uint64_t> heads,
                               std::span<const std::uint64_t> tails);

}  // namespace kel_codegen::exchange
