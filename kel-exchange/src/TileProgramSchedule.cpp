// Encoding cache of a tile schedule: filled once by the first successful
// encoding and shared by clones; a failed encoding leaves it empty.
#include "kel_exchange/TileProgramSchedule.h"

#include <utility>

#include "kel_exchange/encoding/Encoding.h"
#include "kel_runtime/Invariant.h"
#include "kel_runtime/Try.h"

namespace kel_exchange {

std::expected<const EncodedSchedule*, ExchangeError> TileProgramSchedule::encoded() const {
  if (encoded_) return encoded_.get();
  auto built = encoding::build_scheduled_program(sender_rows, receive_events, event_horizon,
                                                 base.has_value() ? &*base : nullptr);
  if (!built) return std::unexpected(built.error());
  kel_runtime::expect(encoded_ == nullptr, "successful encoding was cached");
  // Created mutable so that a splice may take it over once nothing else
  // holds it.
  encoded_ = std::make_shared<EncodedSchedule>(std::move(*built));
  return encoded_.get();
}

std::expected<const EncodedSchedule*, ExchangeError> TileProgramSchedule::encoded_once(
    EncodedSchedule& scratch) const {
  if (encoded_) return encoded_.get();
  TRY(encoding::build_scheduled_program_into(sender_rows, receive_events, event_horizon,
                                             base.has_value() ? &*base : nullptr, scratch));
  return &scratch;
}

void TileProgramSchedule::splice_encoding(std::size_t kept_checkpoints, std::size_t kept_words,
                                          std::span<const Checkpoint> checkpoints,
                                          std::span<const std::uint32_t> words) {
  kel_runtime::expect(base.has_value() && base->encoded != nullptr, "a spliced encoding has a base");
  std::shared_ptr<const EncodedSchedule> from = std::move(base->encoded);
  base.reset();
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

void TileProgramSchedule::clear() {
  sender_rows.truncate(0);
  receive_events.truncate(0);
  base.reset();
  receive_state.reset();
  ready_cycle = 0;
  event_horizon = 0;
  encoded_.reset();
}

}  // namespace kel_exchange
