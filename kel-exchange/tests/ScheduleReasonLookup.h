// For tests that quote reason texts: the Schedule error whose reason has the
// given text.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "kel_exchange/ExchangeError.h"

namespace kel_exchange {

inline ExchangeError schedule_error_with(std::string_view text) {
  for (std::size_t r = 0; r < kScheduleReasonCount; ++r) {
    const auto reason = static_cast<ScheduleReason>(r);
    if (reason_text(reason) == text) return ExchangeError::schedule(reason);
  }
  ADD_FAILURE() << "no schedule reason reads \"" << text << "\"";
  return ExchangeError::host_packet();  // equal to no Schedule error
}

}  // namespace kel_exchange
