// Sender row timing: the words are walked from the row's sync with their
// durations; only first and continuation send words carry payload.
#include "SenderRowTiming.h"

#include <optional>

#include "CycleArithmetic.h"
#include "kel_runtime/Try.h"

namespace kel_exchange {

// Walks the words from the one after the sync up to the return, advancing a cycle count from
// `base` by each word's duration. The payload interval runs from the start of the first send or
// continuation word to the end of the last one, and the horizon is the cycle reached at the
// return.
std::expected<SenderRowTiming, ExchangeError> sender_row_timing(const ExchangeRow& row, std::uint32_t base) {
  if (row[0] != ROW_SYNC_WORD) return std::unexpected(ExchangeError::schedule(ScheduleReason::SenderRowEntry));
  if (row[1] == RETURN_WORD) return std::unexpected(ExchangeError::schedule(ScheduleReason::SenderPayload));
  std::size_t end = 2;
  while (end < kRowWords && row[end] != RETURN_WORD) ++end;
  if (end == kRowWords) return std::unexpected(ExchangeError::schedule(ScheduleReason::SenderRowReturn));

  std::uint32_t cycle = base;
  std::optional<std::uint32_t> send_start;
  std::uint32_t send_end = 0;
  // Stepping by each instruction's length times a multi-word instruction once, by its first word.
  for (std::size_t i = 1; i < end; i += instruction_length(row[i])) {
    const std::uint32_t w = row[i];
    const std::uint32_t next = TRY(checked_add(cycle, word_duration(w), ScheduleReason::SenderEventHorizonOverflow));
    if (is_first_send_word(w) || is_continuation_send_word(w)) {
      // Only the first payload word sets the start, and each later one moves the end, so any other
      // words between sends fall inside the interval.
      if (!send_start) send_start = cycle;
      send_end = next;
    }
    cycle = next;
  }
  if (!send_start) return std::unexpected(ExchangeError::schedule(ScheduleReason::SenderPayload));
  return SenderRowTiming{*send_start, send_end, cycle};
}

}  // namespace kel_exchange
