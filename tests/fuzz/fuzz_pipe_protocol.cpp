// The pipe's frames and the outcome they carry, as the service and the tray
// program read them: the input is one pipe message as read.
//
// Properties: a frame that decodes re-encodes to the same bytes; any message
// (kind, version and payload taken from the input) comes back from encoding
// and decoding, its payload cut at a character start where it is too long; an
// outcome that decodes re-encodes to the same outcome, in version 2 and as
// version 1 reads it (via ForVersion), and to the same bytes where its numbers
// are written as the service writes them.
#include <string>

#include "fuzz_check.h"
#include "service/pipe_protocol.h"

namespace {

using namespace zeto::svc;
using zeto::fuzz::Check;

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Lead bytes followed by as many continuation bytes as they announce (what
// the service's texts are; overlong forms do not matter here).
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    const int follow = lead < 0x80             ? 0
                       : (lead & 0xE0) == 0xC0 ? 1
                       : (lead & 0xF0) == 0xE0 ? 2
                       : (lead & 0xF8) == 0xF0 ? 3
                                               : -1;
    if (follow < 0) return false;
    for (int k = 0; k < follow; ++k, ++i) {
      if (i >= text.size() || !IsContinuationByte(text[i])) return false;
    }
  }
  return true;
}

// Encoding and decoding give `message` back; too long a payload comes back cut.
void CheckRoundTrip(const Message& message) {
  const std::string frame = EncodeFrame(message);
  Check(frame.size() <= kMaxFrameBytes, "no frame is longer than the limit");
  const DecodedFrame decoded = DecodeFrame(frame);
  const bool request = IsRequest(message.kind);
  if (request && !message.payload.empty()) {
    Check(!decoded.message, "a request with a payload is refused");
    return;
  }
  Check(decoded.message.has_value(), "an encoded message decodes");
  Check(decoded.message->kind == message.kind && decoded.message->version == message.version,
        "kind and version come back");
  const std::string& payload = decoded.message->payload;
  if (message.payload.size() <= kMaxPayload) {
    Check(payload == message.payload, "the payload comes back whole");
    return;
  }
  Check(message.payload.compare(0, payload.size(), payload) == 0, "a cut payload is the message's beginning");
  // Cut at the last character start within the limit: only continuation
  // bytes between the cut and the limit.
  Check(payload.empty() || !IsContinuationByte(message.payload[payload.size()]),
        "a payload is cut at the start of a character");
  for (std::size_t i = payload.size() + 1; i <= kMaxPayload; ++i) {
    Check(IsContinuationByte(message.payload[i]), "a payload is cut at the last character start within the limit");
  }
  if (IsUtf8(message.payload)) Check(payload.size() + 3 >= kMaxPayload, "a text is cut by less than one character");
}

// The outcome as the service writes it, in version 2 and in version 1.
void CheckOutcome(const Outcome& outcome) {
  const Message written = OutcomeMessage(outcome);
  const auto again = OutcomeOf(written);
  Check(again.has_value() && *again == outcome, "an outcome re-encodes to the same outcome");

  const Message old = ForVersion(written, kFirstProtocolVersion);
  const auto oldOutcome = OutcomeOf(old);
  Check(oldOutcome.has_value(), "version 1 reads every outcome");
  const OutcomeKind oldKind = outcome.kind == OutcomeKind::ClockRight ? OutcomeKind::Success : outcome.kind;
  Check(oldOutcome->kind == oldKind && oldOutcome->statusText == outcome.statusText,
        "version 1 reads the kind and the text");
  Check(!oldOutcome->offsetMilliseconds && !oldOutcome->roundTripMilliseconds && oldOutcome->clockError == 0,
        "version 1 carries no numbers");
  Check(ForVersion(old, kFirstProtocolVersion) == old, "a message already in its version stays as it is");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = zeto::fuzz::AsText(data, size);

  const DecodedFrame decoded = DecodeFrame(bytes);
  Check(decoded.message.has_value() == (decoded.error == FrameError::None), "a frame decodes or names its error");
  if (decoded.message) {
    Check(EncodeFrame(*decoded.message) == bytes, "a decoded frame re-encodes to the same bytes");
    if (const auto outcome = OutcomeOf(*decoded.message)) {
      if (decoded.message->version == kProtocolVersion) {
        CheckOutcome(*outcome);
        // The reader also takes "-0" and leading zeros, which the service
        // never writes; re-encoded they come out shorter. Any other payload
        // comes back byte for byte.
        const std::string canonical = OutcomeMessage(*outcome).payload;
        if (canonical.size() == decoded.message->payload.size()) {
          Check(canonical == decoded.message->payload, "a decoded outcome re-encodes to the same bytes");
        }
      } else {
        Check(outcome->kind != OutcomeKind::ClockRight, "version 1 knows no clock that was right already");
        Check(ForVersion(OutcomeMessage(*outcome), kFirstProtocolVersion) == *decoded.message,
              "a version 1 outcome re-encodes to the same message");
      }
    }
  }

  // The same bytes as a message to send: byte 1 its version, byte 2 its kind,
  // the rest its payload (of any length).
  if (size >= 3) {
    const char version = bytes[1] == kFirstProtocolVersion ? kFirstProtocolVersion : kProtocolVersion;
    const auto kind = static_cast<MessageKind>(bytes[2]);
    if (kind == MessageKind::SyncNow || kind == MessageKind::LastOutcome || kind == MessageKind::Status ||
        kind == MessageKind::Outcome) {
      CheckRoundTrip(Message{kind, std::string(bytes.substr(3)), version});
    }
  }
  return 0;
}
