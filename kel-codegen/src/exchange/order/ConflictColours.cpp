// Resources become dense ids once; colouring then costs, per transfer, the
// colours already held on its resources.
#include "exchange/order/ConflictColours.h"

#include <algorithm>

#include "exchange/SerialResource.h"
#include "kel_codegen/exchange/ExchangeMemoryElement.h"

namespace kel_codegen::exchange::order {

namespace {

// Every resource key of `t`, in no particular order and perhaps repeated.
void resource_keys(const PendingTransfer& t, std::vector<std::uint64_t>& keys) {
  keys.push_back(serial_resource_key(SerialResource::SendPort, t.source));
  if (t.partner) keys.push_back(serial_resource_key(SerialResource::SendPort, *t.partner));
  for (const ExchangeMemoryElement e : t.source_elements)
    keys.push_back(serial_resource_key(SerialResource::MemoryElement, t.source, e));
  for (const PendingDestination& d : t.destinations) {
    keys.push_back(serial_resource_key(SerialResource::ReceivePort, d.tile));
    for (const ExchangeMemoryElement e : memory_elements(d.address, t.words))
      keys.push_back(serial_resource_key(SerialResource::MemoryElement, d.tile, e));
  }
}

}  // namespace

ConflictColouring::ConflictColouring(std::span<const PendingTransfer> pending) {
  std::vector<std::uint64_t> keys;
  first_.reserve(pending.size() + 1);
  for (const PendingTransfer& t : pending) {
    first_.push_back(keys.size());
    const std::size_t begin = keys.size();
    resource_keys(t, keys);
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.end());
    keys.erase(std::unique(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.end()), keys.end());
  }
  first_.push_back(keys.size());
  std::vector<std::uint64_t> distinct = keys;
  std::ranges::sort(distinct);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  resources_.reserve(keys.size());
  for (const std::uint64_t key : keys)
    resources_.push_back(static_cast<std::uint32_t>(std::ranges::lower_bound(distinct, key) - distinct.begin()));
  held_.resize(distinct.size());
}

std::vector<std::uint32_t> ConflictColouring::colour(std::span<const std::size_t> order) {
  for (std::vector<std::uint32_t>& colours : held_) colours.clear();
  std::vector<std::uint32_t> colours(first_.size() - 1, 0);
  for (const std::size_t x : order) {
    const std::span<const std::uint32_t> own(resources_.data() + first_[x], first_[x + 1] - first_[x]);
    for (const std::uint32_t r : own)
      for (const std::uint32_t c : held_[r]) {
        if (c >= taken_.size()) taken_.resize(c + 1, 0);
        taken_[c] = 1;
      }
    std::uint32_t free = 0;
    while (free < taken_.size() && taken_[free] != 0) ++free;
    for (const std::uint32_t r : own) {
      for (const std::uint32_t c : held_[r]) taken_[c] = 0;
      held_[r].push_back(free);
    }
    colours[x] = free;
  }
  return colours;
}

}  // namespace kel_codegen::exchange::order
