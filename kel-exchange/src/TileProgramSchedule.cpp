// Encoding cache of a tile schedule: filled once by the first successful
// encoding and shared by clones; a failed encoding leaves it empty. Edits
// that keep it resumable are inline in the header.
#include "kel_exchange/TileProgramSchedule.h"

#include <utility>

#include "kel_exchange/encoding/Encoding.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Try.h"

namespace kel_exchange {

std::expected<void, ExchangeError> TileProgramSchedule::encode_into(EncodedSchedule& out) const {
  return encoding::build_scheduled_program_into(sender_rows_, receive_events_, event_horizon_,
                                                base_.has_value() ? &*base_ : nullptr, out);
}

std::expected<const EncodedSchedule*, ExchangeError> TileProgramSchedule::encoded() {
  if (encoded_) return encoded_.get();
  // Created mutable so that a splice may take it over once nothing else
  // holds it; cached only once it is complete.
  auto built = std::make_shared<EncodedSchedule>();
  TRY(encode_into(*built));
  encoded_ = std::move(built);
  return encoded_.get();
}

std::expected<const EncodedSchedule*, ExchangeError> TileProgramSchedule::encoded_once(
    EncodedSchedule& scratch) const {
  if (encoded_) return encoded_.get();
  TRY(encode_into(scratch));
  return &scratch;
}

void TileProgramSchedule::splice_encoding(std::size_t kept_checkpoints, std::size_t kept_words,
                                          std::span<const Checkpoint> checkpoints,
                                          std::span<const std::uint32_t> words) {
  kel_runtime::expect(base_.has_value() && base_->encoded != nullptr, "a spliced encoding has a base");
  std::shared_ptr<const EncodedSchedule> from = std::move(base_->encoded);
  base_.reset();
  std::shared_ptr<EncodedSchedule> spliced;
  if (from.use_count() == 1)
    spliced = std::const_pointer_cast<EncodedSchedule>(std::move(from));
  else
    spliced = std::make_shared<EncodedSchedule>(*from);
  spliced->checkpoints.truncate(kept_checkpoints);
  for (const Checkpoint& k : checkpoints) spliced->checkpoints.push(k);
  spliced->words.truncate(kept_words);
  for (const std::uint32_t w : words) spliced->words.push(w);
  encoded_ = std::move(spliced);
}

void TileProgramSchedule::assign_tail(const TileProgramSchedule& from, std::size_t row_cut, std::size_t event_cut) {
  clear();
  for (std::size_t r = row_cut; r < from.sender_rows_.len(); ++r) sender_rows_.push(from.sender_rows_[r]);
  for (std::size_t e = event_cut; e < from.receive_events_.len(); ++e) receive_events_.push(from.receive_events_[e]);
  receive_state_ = from.receive_state_;
  ready_cycle_ = from.ready_cycle_;
  event_horizon_ = from.event_horizon_;
  base_ = EncodingBase{nullptr, sender_rows_.len(), receive_events_.len()};
}

void TileProgramSchedule::clear() {
  sender_rows_.truncate(0);
  receive_events_.truncate(0);
  base_.reset();
  receive_state_.reset();
  ready_cycle_ = 0;
  event_horizon_ = 0;
  encoded_.reset();
}

}  // namespace kel_exchange
