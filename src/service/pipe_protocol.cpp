/*
 * Turns messages into pipe frames and back, and writes and reads outcome payloads in both protocol
 * versions. EncodeFrame writes the five-byte header and a payload cut to kMaxPayload. DecodeFrame
 * checks the frame before it yields a Message, and that Message keeps the frame's version byte.
 * OutcomeMessage writes the version 2 payload; OutcomeOf reads a payload of either version.
 * ForVersion uses OutcomeOf to rewrite an outcome into the version 1 form, which carries the kind
 * and status text alone.
 */
#include "service/pipe_protocol.h"

namespace zeto::svc {

namespace {

// The cast lets any byte through, and the switch has no default, so a byte that is none of the
// four kinds reaches the final false.
bool IsKnownKind(char kind) {
  switch (static_cast<MessageKind>(kind)) {
    case MessageKind::SyncNow:
    case MessageKind::LastOutcome:
    case MessageKind::Status:
    case MessageKind::Outcome:
      return true;
  }
  return false;
}

// Same pattern: only the five outcome characters return true.
bool IsKnownOutcome(char kind) {
  switch (static_cast<OutcomeKind>(kind)) {
    case OutcomeKind::None:
    case OutcomeKind::Success:
    case OutcomeKind::ClockRight:
    case OutcomeKind::Outdated:
    case OutcomeKind::Failed:
      return true;
  }
  return false;
}

bool IsKnownVersion(char version) { return version == kFirstProtocolVersion || version == kProtocolVersion; }

// Continuation bytes have the form 10xxxxxx. For example, 0xA9 & 0xC0 is 0x80.
bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Takes an optional leading '-' and then decimal digits only. An empty field, a lone '-', a '+' or
// a blank gives nothing. So do more than 15 digits, which keeps the loop far from int64 overflow.
// "-42" gives -42.
std::optional<std::int64_t> NumberField(std::string_view field) {
  if (field.empty()) return std::nullopt;
  std::int64_t value = 0;
  bool negative = false;
  std::size_t i = 0;
  if (field[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i == field.size() || field.size() - i > 15) return std::nullopt;  // far beyond any offset in ms
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    value = value * 10 + (field[i] - '0');
  }
  return negative ? -value : value;
}

// A missing number becomes an empty field, which OutcomeOf reads back as no value.
std::string NumberText(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : ""; }

}  // namespace

std::string EncodeFrame(const Message& message) {
  // The cut length is the smaller of the payload size and kMaxPayload. For a 1500-byte payload it
  // is 1024, and it steps back while payload[1024] and the bytes before it are continuation bytes.
  std::size_t length = message.payload.size() < kMaxPayload ? message.payload.size() : kMaxPayload;
  // Never half a character: back to the start of the one that does not fit.
  if (length < message.payload.size()) {
    while (length > 0 && IsContinuationByte(message.payload[length])) --length;
  }
  std::string frame;
  frame.reserve(kFrameHeaderBytes + length);
  frame += kFrameMagic;
  frame += message.version;
  frame += static_cast<char>(message.kind);
  // The length goes low byte first: 300 is written as 0x2C, then 0x01.
  frame += static_cast<char>(length & 0xFF);
  frame += static_cast<char>((length >> 8) & 0xFF);
  frame.append(message.payload, 0, length);
  return frame;
}

DecodedFrame DecodeFrame(std::string_view bytes) {
  // Size is checked before anything else, so an overlong read is reported as TooLarge rather than
  // Malformed.
  if (bytes.size() > kMaxFrameBytes) return {std::nullopt, FrameError::TooLarge};
  if (bytes.size() < kFrameHeaderBytes || bytes[0] != kFrameMagic || !IsKnownVersion(bytes[1])) {
    return {std::nullopt, FrameError::Malformed};
  }
  // Reassembles the little-endian length from bytes 3 and 4.
  const std::size_t length =
      static_cast<unsigned char>(bytes[3]) | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[4])) << 8);
  if (length > kMaxPayload) return {std::nullopt, FrameError::TooLarge};
  // Exactly one frame: a short payload or trailing bytes are refused.
  if (bytes.size() != kFrameHeaderBytes + length) return {std::nullopt, FrameError::Malformed};
  if (!IsKnownKind(bytes[2])) return {std::nullopt, FrameError::UnknownKind};
  const auto kind = static_cast<MessageKind>(bytes[2]);
  // Requests have no payload.
  if (IsRequest(kind) && length != 0) return {std::nullopt, FrameError::Malformed};
  // Keeps the frame's version so the reply can be written in it.
  return {Message{kind, std::string(bytes.substr(kFrameHeaderBytes)), bytes[1]}, FrameError::None};
}

bool IsRequest(MessageKind kind) { return kind == MessageKind::SyncNow || kind == MessageKind::LastOutcome; }

Message StatusMessage(std::string_view text) { return {MessageKind::Status, std::string(text)}; }

Message OutcomeMessage(const Outcome& outcome) {
  // A fourth field only where the time services did not know the time: "u"
  // and the seconds they asked to wait, if they said.
  std::string unsynchronised;
  if (outcome.serviceUnsynchronised) {
    unsynchronised = ";u" + (outcome.retryAfterSeconds ? std::to_string(*outcome.retryAfterSeconds) : "");
  }
  // Example: Success with offset -12, round trip 40 and error 0 gives "S-12;40;0\n" followed by
  // the status text. A Failed with no numbers, error 0 and a 503 asking to wait 120 seconds gives
  // "F;;0;u120\n…".
  return {MessageKind::Outcome, static_cast<char>(outcome.kind) + NumberText(outcome.offsetMilliseconds) + ";" +
                                    NumberText(outcome.roundTripMilliseconds) + ";" +
                                    std::to_string(outcome.clockError) + unsynchronised + "\n" +
                                    outcome.statusText};
}

std::optional<Outcome> OutcomeOf(const Message& message) {
  if (message.kind != MessageKind::Outcome || message.payload.empty() || !IsKnownOutcome(message.payload[0])) {
    return std::nullopt;
  }
  Outcome outcome{static_cast<OutcomeKind>(message.payload[0])};
  const std::string_view rest = std::string_view(message.payload).substr(1);
  // A version 1 payload is the kind followed by the status text. It had no ClockRight, so such a
  // payload is refused.
  if (message.version == kFirstProtocolVersion) {
    if (outcome.kind == OutcomeKind::ClockRight) return std::nullopt;
    outcome.statusText = rest;
    return outcome;
  }
  // The numbers end at the first newline; everything after it, further newlines included, is the
  // status text.
  const std::size_t lineEnd = rest.find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  std::string_view numbers = rest.substr(0, lineEnd);
  // The ";u" part is cut off first, so that the clock error is the last field of what remains.
  if (const std::size_t mark = numbers.find(";u"); mark != std::string_view::npos) {
    const std::string_view seconds = numbers.substr(mark + 2);
    outcome.serviceUnsynchronised = true;
    if (!seconds.empty()) {
      const auto retry = NumberField(seconds);
      // The wait must fit an int, from 0 to 0x7FFFFFFF seconds.
      if (!retry || *retry < 0 || *retry > 0x7FFFFFFF) return std::nullopt;
      outcome.retryAfterSeconds = static_cast<int>(*retry);
    }
    numbers = numbers.substr(0, mark);
  }
  const std::size_t first = numbers.find(';');
  // Two separators are required. Without a first one, second stays npos and the payload is
  // refused.
  const std::size_t second = first == std::string_view::npos ? first : numbers.find(';', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view offset = numbers.substr(0, first);
  const std::string_view roundTrip = numbers.substr(first + 1, second - first - 1);
  const auto error = NumberField(numbers.substr(second + 1));
  outcome.offsetMilliseconds = NumberField(offset);
  outcome.roundTripMilliseconds = NumberField(roundTrip);
  // An empty offset or round trip means no value, but a non-empty field that does not parse is
  // refused. The error must be present and lie in 0..0xFFFFFFFF. Example: "S-12;40;0" gives -12,
  // 40 and 0.
  if ((!offset.empty() && !outcome.offsetMilliseconds) || (!roundTrip.empty() && !outcome.roundTripMilliseconds) ||
      !error || *error < 0 || *error > 0xFFFFFFFFLL) {
    return std::nullopt;
  }
  outcome.clockError = static_cast<unsigned long>(*error);
  outcome.statusText = rest.substr(lineEnd + 1);
  return outcome;
}

Message ForVersion(Message message, char version) {
  // Only an outcome sent to version 1 changes its payload; other messages just get the new version
  // byte, and an unreadable outcome keeps its payload unchanged.
  if (message.version == version) return message;
  if (message.kind == MessageKind::Outcome && version == kFirstProtocolVersion) {
    if (auto outcome = OutcomeOf(message)) {
      // Version 1 knew no clock that was right already.
      const OutcomeKind kind = outcome->kind == OutcomeKind::ClockRight ? OutcomeKind::Success : outcome->kind;
      // The numbers and the ";u" field are dropped.
      message.payload = static_cast<char>(kind) + outcome->statusText;
    }
  }
  message.version = version;
  return message;
}

}  // namespace zeto::svc
