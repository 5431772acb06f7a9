#include "service/pipe_protocol.h"

namespace zeto::svc {

namespace {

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

bool IsKnownOutcome(char kind) {
  switch (static_cast<OutcomeKind>(kind)) {
    case OutcomeKind::None:
    case OutcomeKind::Success:
    case OutcomeKind::Outdated:
    case OutcomeKind::Failed:
      return true;
  }
  return false;
}

}  // namespace

std::string EncodeFrame(const Message& message) {
  const std::size_t length = message.payload.size() < kMaxPayload ? message.payload.size() : kMaxPayload;
  std::string frame;
  frame.reserve(kFrameHeaderBytes + length);
  frame += kFrameMagic;
  frame += kProtocolVersion;
  frame += static_cast<char>(message.kind);
  frame += static_cast<char>(length & 0xFF);
  frame += static_cast<char>((length >> 8) & 0xFF);
  frame.append(message.payload, 0, length);
  return frame;
}

DecodedFrame DecodeFrame(std::string_view bytes) {
  if (bytes.size() > kMaxFrameBytes) return {std::nullopt, FrameError::TooLarge};
  if (bytes.size() < kFrameHeaderBytes || bytes[0] != kFrameMagic || bytes[1] != kProtocolVersion) {
    return {std::nullopt, FrameError::Malformed};
  }
  const std::size_t length =
      static_cast<unsigned char>(bytes[3]) | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[4])) << 8);
  if (length > kMaxPayload) return {std::nullopt, FrameError::TooLarge};
  if (bytes.size() != kFrameHeaderBytes + length) return {std::nullopt, FrameError::Malformed};
  if (!IsKnownKind(bytes[2])) return {std::nullopt, FrameError::UnknownKind};
  const auto kind = static_cast<MessageKind>(bytes[2]);
  // Requests have no payload.
  if (IsRequest(kind) && length != 0) return {std::nullopt, FrameError::Malformed};
  return {Message{kind, std::string(bytes.substr(kFrameHeaderBytes))}, FrameError::None};
}

bool IsRequest(MessageKind kind) { return kind == MessageKind::SyncNow || kind == MessageKind::LastOutcome; }

Message StatusMessage(std::string_view text) { return {MessageKind::Status, std::string(text)}; }

Message OutcomeMessage(const Outcome& outcome) {
  return {MessageKind::Outcome, static_cast<char>(outcome.kind) + outcome.statusText};
}

std::optional<Outcome> OutcomeOf(const Message& message) {
  if (message.kind != MessageKind::Outcome || message.payload.empty() || !IsKnownOutcome(message.payload[0])) {
    return std::nullopt;
  }
  return Outcome{static_cast<OutcomeKind>(message.payload[0]), message.payload.substr(1)};
}

}  // namespace zeto::svc
