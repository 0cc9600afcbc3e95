// Editors of sender rows and the address normalisation of encoded programs.
#include "kel_exchange/SenderRowEditing.h"

namespace kel_exchange {

namespace {

// Words whose send control `set_sender_control` rewrites; a paired send with
// no direction only carries controls and keeps its control.
bool takes_send_control(std::uint32_t w) {
  return is_first_send_word(w) || is_continuation_send_word(w) || (is_paired_send_word(w) && send_has_direction(w));
}

}  // namespace

std::expected<void, ExchangeError> set_sender_control(ExchangeRow& row, std::uint8_t control) {
  if (control < 1 || control > 7) return std::unexpected(ExchangeError::schedule(ScheduleReason::SendControl));
  bool any = false;
  for (std::uint32_t w : row) any = any || takes_send_control(w);
  if (!any) return std::unexpected(ExchangeError::schedule(ScheduleReason::SenderPayload));
  for (std::uint32_t& w : row)
    if (takes_send_control(w)) w = unchecked::with_send_control(w, control);
  return {};
}

std::expected<void, ExchangeError> patch_sender_address(ExchangeRow& row, std::uint32_t address) {
  for (std::uint32_t& w : row) {
    if (!is_first_send_word(w)) continue;
    const std::uint32_t unit = (send_control(w) & kSendControlPaired) != 0 ? 8 : 4;
    if (address % unit != 0 || address / unit > kMaxSendAddressField)
      return std::unexpected(ExchangeError::address(address));
    w = unchecked::with_send_address_field(w, address / unit);
    return {};
  }
  return std::unexpected(ExchangeError::address(address));
}

std::vector<std::uint32_t> normalized_exchange_address_words(std::span<const std::uint32_t> words) {
  std::vector<std::uint32_t> out(words.begin(), words.end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t& w = out[i];
    if (is_paired_send_word(w)) {
      if (send_control(w) != 0) w = unchecked::with_send_address_field(w, 0);
      // A carried pointer control has its address in the second word.
      if (!paired_send_carries_format(w) && i + 1 < out.size())
        out[i + 1] = unchecked::with_pointer_field(out[i + 1], 0);
      ++i;
    } else if (is_first_send_word(w)) {
      w = unchecked::with_send_address_field(w, 0);
    } else if (is_pointer_pic_word(w) || is_pointer_control_send_word(w)) {
      w = unchecked::with_pointer_field(w, 0);  // a pointer control, alone or riding on a send
    }
  }
  return out;
}

}  // namespace kel_exchange
