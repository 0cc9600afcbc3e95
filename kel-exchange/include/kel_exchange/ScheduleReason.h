// The catalogue of reasons an exchange schedule is not encodable: one named
// value per broken rule, its fixed text written here and nowhere else, so that
// code decides on the value and only the display shows the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kel_exchange {

enum class ScheduleReason : std::uint8_t {
  SenderDelay,
  MulticastStartCycle,
  MulticastReceiveCycle,
  SendInstructionOperand,
  PairedSourceTiming,
  PairedReceiveRowCapacity,
  PairedReceiveHorizonOverflow,
  PairedReceiveCoincidentControls,
  SenderRowEntry,
  SenderRowReturn,
  SenderEventHorizonOverflow,
  SenderPayload,
  SendControl,
  PointReceiverPatchIndex,
  ReceiveRowEntry,
  ReceiveRowReturn,
  MultipleReceiveSources,
  MultipleReceiveTeardowns,
  MultipleReceivePointers,
  MultiplePairedFormatStarts,
  MultiplePairedFormatEnds,
  PairedReceiveFormatValue,
  IncompletePairedReceiveFormat,
  IncompleteOrdinaryReceiveMux,
  ReceiveEventHorizonOverflow,
  ReceiveOffsetOverflow,
  ReceiveSourceTiming,
  ReceivePointerEvent,
  ReceiveHorizonOverflow,
  ReceivePayloadTimingOverflow,
  ReceiveSourceTimingOverflow,
  IncompatibleSimultaneousReceiveControls,
  SendpicpInstructionAlignment,
  SenderPayloadOverflow,
  InitialSendSize,
  UnencodableInitialSendControl,
  MultipleInitialSends,
  SenderPayloadHorizon,
  SendControlOrder,
  SendControlBeyondPayload,
  SendControlAtPhaseEntry,
  EmptyReceiveControlContinuation,
  SendpicpSourceOverflow,
  SendpicpOperand,
  PlanDelayOrder,
  SendpicpPicControl,
  SendpicpXpicControl,
  SendpicpEventTime,
  EmptySendpicpInterval,
  ReceiveControlOrder,
  ReceiveControlAtPhaseEntry,
  ReceiveControlIssueInterval,
  ReceiveTimedEvent,
  ReceiveEventOrder,
  ReceiveAddressOverflow,
  ReceiverRowCount,
  OverlappingOutgoingMessages,
  OverlappingReceiveStreams,
  SendOffsetOverflow,
  SendOffsetOrder,
  TruncatedSendpicpPayload,
  DiagnosticRowAddressOverflow,
  DiagnosticEventHorizonOverflow,
  EncodedSenderIntervalMismatch,
  UnexpectedEncodedOutgoingInterval,
  EncodedIncomingControlMismatch,
  UnknownEncodedExchangeInstruction,
  EncodedTileHorizonMismatch,  // the last reason: keep kScheduleReasonCount in step
};

inline constexpr std::size_t kScheduleReasonCount =
    static_cast<std::size_t>(ScheduleReason::EncodedTileHorizonMismatch) + 1;

/// The fixed text of `reason`, as the error's display shows it.
constexpr std::string_view reason_text(ScheduleReason reason) {
  using enum ScheduleReason;
  switch (reason) {
    case SenderDelay:
      return "sender delay";
    case MulticastStartCycle:
      return "multicast start cycle";
    case MulticastReceiveCycle:
      return "multicast receive cycle";
    case SendInstructionOperand:
      return "send instruction operand";
    case PairedSourceTiming:
      return "paired source timing";
    case PairedReceiveRowCapacity:
      return "paired receive row capacity";
    case PairedReceiveHorizonOverflow:
      return "paired receive horizon overflow";
    case PairedReceiveCoincidentControls:
      return "paired receive coincident controls";
    case SenderRowEntry:
      return "sender row entry";
    case SenderRowReturn:
      return "sender row return";
    case SenderEventHorizonOverflow:
      return "sender event horizon overflow";
    case SenderPayload:
      return "sender payload";
    case SendControl:
      return "send control";
    case PointReceiverPatchIndex:
      return "point receiver patch index";
    case ReceiveRowEntry:
      return "receive row entry";
    case ReceiveRowReturn:
      return "receive row return";
    case MultipleReceiveSources:
      return "multiple receive sources";
    case MultipleReceiveTeardowns:
      return "multiple receive teardowns";
    case MultipleReceivePointers:
      return "multiple receive pointers";
    case MultiplePairedFormatStarts:
      return "multiple paired format starts";
    case MultiplePairedFormatEnds:
      return "multiple paired format ends";
    case PairedReceiveFormatValue:
      return "paired receive format value";
    case IncompletePairedReceiveFormat:
      return "incomplete paired receive format";
    case IncompleteOrdinaryReceiveMux:
      return "incomplete ordinary receive mux";
    case ReceiveEventHorizonOverflow:
      return "receive event horizon overflow";
    case ReceiveOffsetOverflow:
      return "receive offset overflow";
    case ReceiveSourceTiming:
      return "receive source timing";
    case ReceivePointerEvent:
      return "receive pointer event";
    case ReceiveHorizonOverflow:
      return "receive horizon overflow";
    case ReceivePayloadTimingOverflow:
      return "receive payload timing overflow";
    case ReceiveSourceTimingOverflow:
      return "receive source timing overflow";
    case IncompatibleSimultaneousReceiveControls:
      return "incompatible simultaneous receive controls";
    case SendpicpInstructionAlignment:
      return "SENDPICP instruction alignment";
    case SenderPayloadOverflow:
      return "sender payload overflow";
    case InitialSendSize:
      return "initial send size";
    case UnencodableInitialSendControl:
      return "unencodable initial send control";
    case MultipleInitialSends:
      return "multiple initial sends";
    case SenderPayloadHorizon:
      return "sender payload horizon";
    case SendControlOrder:
      return "send control order";
    case SendControlBeyondPayload:
      return "send control beyond payload";
    case SendControlAtPhaseEntry:
      return "send control at phase entry";
    case EmptyReceiveControlContinuation:
      return "empty receive-control continuation";
    case SendpicpSourceOverflow:
      return "SENDPICP source overflow";
    case SendpicpOperand:
      return "SENDPICP operand";
    case PlanDelayOrder:
      return "plan delay order";
    case SendpicpPicControl:
      return "SENDPICP PIC control";
    case SendpicpXpicControl:
      return "SENDPICP XPIC control";
    case SendpicpEventTime:
      return "SENDPICP event time";
    case EmptySendpicpInterval:
      return "empty SENDPICP interval";
    case ReceiveControlOrder:
      return "receive control order";
    case ReceiveControlAtPhaseEntry:
      return "receive control at phase entry";
    case ReceiveControlIssueInterval:
      return "receive control issue interval";
    case ReceiveTimedEvent:
      return "receive timed event";
    case ReceiveEventOrder:
      return "receive event order";
    case ReceiveAddressOverflow:
      return "receive address overflow";
    case ReceiverRowCount:
      return "receiver row count";
    case OverlappingOutgoingMessages:
      return "overlapping outgoing messages";
    case OverlappingReceiveStreams:
      return "overlapping receive streams";
    case SendOffsetOverflow:
      return "send offset overflow";
    case SendOffsetOrder:
      return "send offset order";
    case TruncatedSendpicpPayload:
      return "truncated SENDPICP payload";
    case DiagnosticRowAddressOverflow:
      return "diagnostic row address overflow";
    case DiagnosticEventHorizonOverflow:
      return "diagnostic event horizon overflow";
    case EncodedSenderIntervalMismatch:
      return "encoded sender interval mismatch";
    case UnexpectedEncodedOutgoingInterval:
      return "unexpected encoded outgoing interval";
    case EncodedIncomingControlMismatch:
      return "encoded incoming-control mismatch";
    case UnknownEncodedExchangeInstruction:
      return "unknown encoded exchange instruction";
    case EncodedTileHorizonMismatch:
      return "encoded tile horizon mismatch";
  }
  return {};
}

}  // namespace kel_exchange
