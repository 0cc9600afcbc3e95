// The debug events that record a transfer's route being taken: logged where a
// route is assembled and again wherever a kept route is used for another
// placement, so that every use shows in the log. Cheap when debug logging is
// off: the level check comes before any field is built.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kel_runtime/Log.h"

namespace kel_exchange {

inline constexpr const char* kRouteEventTarget = "kel_exchange";

/// Whether the route events pass the log filter; lets a caller skip working
/// out which event applies. One relaxed load when logging is off.
inline bool route_events_enabled() noexcept {
  return kel_runtime::detail::level_may_pass(kel_runtime::Level::Debug) &&
         kel_runtime::event_enabled(kel_runtime::Level::Debug, kRouteEventTarget);
}

/// The receiver list as the multicast event shows it, e.g. "[2, 3]".
std::string receiver_list_text(std::span<const std::uint16_t> receivers);

inline void log_point_to_point_route(std::uint16_t sender, std::uint16_t receiver, std::uint32_t count) {
  KEL_DEBUG(kRouteEventTarget, "assembled point-to-point exchange", kel_runtime::field("sender_logical", sender),
            kel_runtime::field("receiver_logical", receiver), kel_runtime::field("count", count));
}

inline void log_multicast_route(std::uint16_t sender, std::span<const std::uint16_t> receivers, std::uint32_t count,
                                std::uint32_t schedule_offset) {
  KEL_DEBUG(kRouteEventTarget, "assembled multicast exchange", kel_runtime::field("sender_logical", sender),
            kel_runtime::field("receiver_logical", receiver_list_text(receivers)), kel_runtime::field("count", count),
            kel_runtime::field("schedule_offset", schedule_offset));
}

}  // namespace kel_exchange
