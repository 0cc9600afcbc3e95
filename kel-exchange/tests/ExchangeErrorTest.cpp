// ExchangeError: the display text and debug form of every variant.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "kel_exchange/ExchangeError.h"

namespace kel_exchange {
namespace {

// One table row: an error paired with the exact strings its message() and debug() must return.
struct TextCase {
  ExchangeError error;
  std::string message;
  std::string debug;
};

// The rows sit at boundaries. Count 0 and 4149 fall on each side of the 1..=4148 range named in
// the text. Address 0xABCDEF12 shows message() printing lowercase hex while debug() prints the
// same value in decimal, 2882400018.
TEST(ExchangeErrorTest, DisplayAndDebugTextsOfEveryVariant) {
  const TextCase cases[] = {
      {ExchangeError::validation_budget_exceeded(), "exchange incremental-encoding work budget exhausted",
       "ValidationBudgetExceeded"},
      {ExchangeError::tile(7), "logical tile 7 is out of range", "Tile(7)"},
      {ExchangeError::tile(65535), "logical tile 65535 is out of range", "Tile(65535)"},
      {ExchangeError::duplicate_tile(), "exchange endpoints must be distinct", "DuplicateTile"},
      {ExchangeError::count(0), "exchange count 0 is outside 1..=4148", "Count(0)"},
      {ExchangeError::count(4149), "exchange count 4149 is outside 1..=4148", "Count(4149)"},
      {ExchangeError::receiver_set(), "invalid multicast receiver set", "ReceiverSet"},
      {ExchangeError::schedule(ScheduleReason::SenderDelay), "exchange schedule is not encodable: sender delay",
       "Schedule(\"sender delay\")"},
      {ExchangeError::plan_offset_range(70000, 65535),
       "exchange event offset 70000 cycles from the phase-entry sync exceeds the encodable maximum of 65535 cycles",
       "PlanOffsetRange { cycles: 70000, maximum: 65535 }"},
      {ExchangeError::address(31), "tile address 0x1f is not encodable", "Address(31)"},
      {ExchangeError::address(0), "tile address 0x0 is not encodable", "Address(0)"},
      {ExchangeError::address(0xABCDEF12), "tile address 0xabcdef12 is not encodable", "Address(2882400018)"},
      {ExchangeError::host_packet(), "host exchange address or length is not encodable", "HostPacket"},
  };
  // EXPECT_EQ does not stop the test on failure, so every row is checked and each mismatch is
  // reported.
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(ExchangeErrorTest, PayloadsAndEquality) {
  const ExchangeError range = ExchangeError::plan_offset_range(9, 4);
  EXPECT_EQ(range.kind(), ExchangeError::Kind::PlanOffsetRange);
  EXPECT_EQ(range.value(), 9u);
  EXPECT_EQ(range.maximum(), 4u);
  EXPECT_EQ(ExchangeError::schedule(ScheduleReason::SendControl).reason(), "send control");
  // A variant that carries no schedule reason gives an empty reason text.
  EXPECT_TRUE(ExchangeError::tile(3).reason().empty());

  // Reasons compare by identity; the text is only for display.
  EXPECT_EQ(ExchangeError::schedule(ScheduleReason::SendControl), ExchangeError::schedule(ScheduleReason::SendControl));
  EXPECT_NE(ExchangeError::schedule(ScheduleReason::SendControl),
            ExchangeError::schedule(ScheduleReason::SenderPayload));
  EXPECT_TRUE(ExchangeError::schedule(ScheduleReason::SendControl).is_schedule(ScheduleReason::SendControl));
  EXPECT_FALSE(ExchangeError::schedule(ScheduleReason::SendControl).is_schedule(ScheduleReason::SenderPayload));
  // A tile error is not a schedule error, even when compared with the value-initialized reason
  // ScheduleReason{}, whose value is zero.
  EXPECT_FALSE(ExchangeError::tile(0).is_schedule(ScheduleReason{}));
  // Equality looks at both the variant and its payload. The same number in different variants
  // differs, and so does the same variant with another value.
  EXPECT_NE(ExchangeError::tile(3), ExchangeError::count(3));
  EXPECT_NE(ExchangeError::tile(3), ExchangeError::tile(4));
  // For plan_offset_range, the maximum also takes part in equality, not only the cycle count.
  EXPECT_NE(ExchangeError::plan_offset_range(1, 2), ExchangeError::plan_offset_range(1, 3));
}

TEST(ExchangeErrorTest, EveryReasonHasItsOwnNonEmptyText) {
  std::set<std::string_view> texts;
  // Each index from 0 to kScheduleReasonCount - 1 is cast to a reason, so the loop assumes the
  // enumerators are contiguous from zero.
  for (std::size_t r = 0; r < kScheduleReasonCount; ++r) {
    const std::string_view text = reason_text(static_cast<ScheduleReason>(r));
    EXPECT_FALSE(text.empty()) << r;
    // insert(...).second is false for a repeated text, so two reasons sharing a text fail here and
    // the shared text is printed.
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  EXPECT_EQ(texts.size(), kScheduleReasonCount);
  // Pins the count at 68, so adding or removing a reason means updating this test.
  EXPECT_EQ(kScheduleReasonCount, 68u);
  EXPECT_EQ(reason_text(ScheduleReason::SendpicpInstructionAlignment), "SENDPICP instruction alignment");
}

}  // namespace
}  // namespace kel_exchange
