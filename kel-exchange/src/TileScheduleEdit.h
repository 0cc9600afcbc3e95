// Edits of a tile schedule that keep its encoding resumable: before the first
// change the cached encoding becomes the base to resume from, and every later
// change at index k leaves the base valid only for the items before k.
#pragma once

#include <algorithm>
#include <cstddef>

#include "kel_exchange/TileProgramSchedule.h"

namespace kel_exchange {
// Internal linkage: each source file inlines its own copies as its own use
// warrants, as it would functions of its own.
namespace {

inline void begin_change(TileProgramSchedule& schedule) {
  if (const auto& cached = schedule.cached_encoding()) {
    schedule.base = EncodingBase{cached, schedule.sender_rows.len(), schedule.receive_events.len()};
    schedule.clear_encoding();
  }
}

inline void lower_sender_prefix(TileProgramSchedule& schedule, std::size_t k) {
  if (schedule.base) schedule.base->sender_prefix = std::min(schedule.base->sender_prefix, k);
}

inline void lower_receive_prefix(TileProgramSchedule& schedule, std::size_t k) {
  if (schedule.base) schedule.base->receive_prefix = std::min(schedule.base->receive_prefix, k);
}

}  // namespace
}  // namespace kel_exchange
