// The catalogue of reasons an exchange schedule is not encodable: one named
// value per broken rule, its fixed text written here and nowhere else, so that
// code decides on the value and only the display shows the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kel_exchange {

// Each reason once, with its text: the enum and the text table are both
// generated from this list, so they cannot drift apart.
#define KEL_SCHEDULE_REASONS(X)                                                            \
  X(SenderDelay, "sender delay")                                                           \
  X(MulticastStartCycle, "multicast start cycle")                                          \
  X(MulticastReceiveCycle, "multicast receive cycle")                                      \
  X(SendInstructionOperand, "send instruction operand")                                    \
  X(PairedSourceTiming, "paired source timing")                                            \
  X(PairedReceiveRowCapacity, "paired receive row capacity")                               \
  X(PairedReceiveHorizonOverflow, "paired receive horizon overflow")                       \
  X(PairedReceiveCoincidentControls, "paired receive coincident controls")                 \
  X(SenderRowEntry, "sender row entry")                                                    \
  X(SenderRowReturn, "sender row return")                                                  \
  X(SenderEventHorizonOverflow, "sender event horizon overflow")                           \
  X(SenderPayload, "sender payload")                                                       \
  X(SendControl, "send control")                                                           \
  X(PointReceiverPatchIndex, "point receiver patch index")                                 \
  X(ReceiveRowEntry, "receive row entry")                                                  \
  X(ReceiveRowReturn, "receive row return")                                                \
  X(MultipleReceiveSources, "multiple receive sources")                                    \
  X(MultipleReceiveTeardowns, "multiple receive teardowns")                                \
  X(MultipleReceivePointers, "multiple receive pointers")                                  \
  X(MultiplePairedFormatStarts, "multiple paired format starts")                           \
  X(MultiplePairedFormatEnds, "multiple paired format ends")                               \
  X(PairedReceiveFormatValue, "paired receive format value")                               \
  X(IncompletePairedReceiveFormat, "incomplete paired receive format")                     \
  X(IncompleteOrdinaryReceiveMux, "incomplete ordinary receive mux")                       \
  X(ReceiveEventHorizonOverflow, "receive event horizon overflow")                         \
  X(ReceiveOffsetOverflow, "receive offset overflow")                                      \
  X(ReceiveSourceTiming, "receive source timing")                                          \
  X(ReceivePointerEvent, "receive pointer event")                                          \
  X(ReceiveHorizonOverflow, "receive horizon overflow")                                    \
  X(ReceivePayloadTimingOverflow, "receive payload timing overflow")                       \
  X(ReceiveSourceTimingOverflow, "receive source timing overflow")                         \
  X(IncompatibleSimultaneousReceiveControls, "incompatible simultaneous receive controls") \
  X(SendpicpInstructionAlignment, "SENDPICP instruction alignment")                        \
  X(SenderPayloadOverflow, "sender payload overflow")                                      \
  X(InitialSendSize, "initial send size")                                                  \
  X(UnencodableInitialSendControl, "unencodable initial send control")                     \
  X(MultipleInitialSends, "multiple initial sends")                                        \
  X(SenderPayloadHorizon, "sender payload horizon")                                        \
  X(SendControlOrder, "send control order")                                                \
  X(SendControlBeyondPayload, "send control beyond payload")                               \
  X(SendControlAtPhaseEntry, "send control at phase entry")                                \
  X(EmptyReceiveControlContinuation, "empty receive-control continuation")                 \
  X(SendpicpSourceOverflow, "SENDPICP source overflow")                                    \
  X(SendpicpOperand, "SENDPICP operand")                                                   \
  X(PlanDelayOrder, "plan delay order")                                                    \
  X(SendpicpPicControl, "SENDPICP PIC control")                                            \
  X(SendpicpXpicControl, "SENDPICP XPIC control")                                          \
  X(SendpicpEventTime, "SENDPICP event time")                                              \
  X(EmptySendpicpInterval, "empty SENDPICP interval")                                      \
  X(ReceiveControlOrder, "receive control order")                                          \
  X(ReceiveControlAtPhaseEntry, "receive control at phase entry")                          \
  X(ReceiveControlIssueInterval, "receive control issue interval")                         \
  X(ReceiveTimedEvent, "receive timed event")                                              \
  X(ReceiveEventOrder, "receive event order")                                              \
  X(ReceiveAddressOverflow, "receive address overflow")                                    \
  X(ReceiverRowCount, "receiver row count")                                                \
  X(OverlappingOutgoingMessages, "overlapping outgoing messages")                          \
  X(OverlappingReceiveStreams, "overlapping receive streams")                              \
  X(SendOffsetOverflow, "send offset overflow")                                            \
  X(SendOffsetOrder, "send offset order")                                                  \
  X(TruncatedSendpicpPayload, "truncated SENDPICP payload")                                \
  X(DiagnosticRowAddressOverflow, "diagnostic row address overflow")                       \
  X(DiagnosticEventHorizonOverflow, "diagnostic event horizon overflow")                   \
  X(EncodedSenderIntervalMismatch, "encoded sender interval mismatch")                     \
  X(UnexpectedEncodedOutgoingInterval, "unexpected encoded outgoing interval")             \
  X(EncodedIncomingControlMismatch, "encoded incoming-control mismatch")                   \
  X(UnknownEncodedExchangeInstruction, "unknown encoded exchange instruction")             \
  X(EncodedTileHorizonMismatch, "encoded tile horizon mismatch")

// Values are numbered from 0 in the order of the list, so each value's number is also its index
// into `kScheduleReasonTexts`. SenderDelay is 0 and MulticastStartCycle is 1. Adding a reason
// anywhere in the list renumbers every reason after it, so code must name reasons and never store
// or compare their raw numbers across builds. The fixed `std::uint8_t` base keeps a reason to one
// byte, and the list must stay at 256 entries or fewer for the enum to compile.
enum class ScheduleReason : std::uint8_t {
// Each entry becomes its bare name and a comma, and its text is dropped. The comma after the last
// name is allowed inside an enum body, so no entry needs special handling.
#define KEL_REASON_NAME(name, text) name,
  // Expands once per entry, in list order, which is the same order the text table is built in
  // below.
  KEL_SCHEDULE_REASONS(KEL_REASON_NAME)
#undef KEL_REASON_NAME
};

// The element type and the size are both deduced from the initializer. Each text is wrapped in
// `std::string_view` so that every element has one type and deduction succeeds; plain string
// literals of different lengths would be arrays of different types. The size is therefore exactly
// the number of entries in the list. Because the table is expanded from the same list as the enum,
// the entry at index i is the text of the enum value numbered i.
inline constexpr std::array kScheduleReasonTexts = {
#define KEL_REASON_TEXT(name, text) std::string_view(text),
    KEL_SCHEDULE_REASONS(KEL_REASON_TEXT)
#undef KEL_REASON_TEXT
};

// Taken from the table rather than written out, so it follows the list automatically when a reason
// is added or removed. It also equals one past the largest enum value, because the values start at
// 0 and have no gaps.
inline constexpr std::size_t kScheduleReasonCount = kScheduleReasonTexts.size();

/// The fixed text of `reason`, as the error's display shows it.
constexpr std::string_view reason_text(ScheduleReason reason) {
  // The reason's number is used directly as the index, with no search and no switch. For example,
  // `ScheduleReason::MulticastStartCycle` converts to 1 and returns "multicast start cycle".
  // `std::array::operator[]` does no bounds check, so `reason` must be one of the named values and
  // not an integer cast into the enum. The lookup is `constexpr`, so a reason known at compile
  // time gets its text at compile time.
  return kScheduleReasonTexts[static_cast<std::size_t>(reason)];
}

}  // namespace kel_exchange
