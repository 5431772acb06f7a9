// The messages between the tray program and the service over the pipe
// \\.\pipe\ZETO. Each pipe message is one frame:
//
//   byte 0      'Z'
//   byte 1      protocol version (2; the service still answers 1)
//   byte 2      kind (MessageKind)
//   bytes 3-4   payload length, little endian, at most kMaxPayload
//   bytes 5..   payload, UTF-8
//
// The client sends one request without payload; requests carry no parameter,
// so no client can choose the time that is set. The service answers a
// "synchronise now" with status texts and one outcome, "last outcome" with
// the outcome alone, each in the version of the request.
//
// An outcome's payload: its kind (one character), then
//   version 1: the last status text;
//   version 2: offset ms ";" round trip ms ";" clock error "\n" the last
//              status text (a number left out where there is none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeto::svc {

// Local clients only; the service refuses remote ones.
inline constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\ZETO";

inline constexpr char kFrameMagic = 'Z';
inline constexpr char kProtocolVersion = 2;
// Spoken by older tray programs.
inline constexpr char kFirstProtocolVersion = 1;
inline constexpr std::size_t kFrameHeaderBytes = 5;
// Status texts are one line each; nothing the service sends comes near this.
inline constexpr std::size_t kMaxPayload = 1024;
inline constexpr std::size_t kMaxFrameBytes = kFrameHeaderBytes + kMaxPayload;

enum class MessageKind : char {
  SyncNow = 'S',      // client: synchronise now
  LastOutcome = 'L',  // client: the outcome of the last synchronisation
  Status = 'T',       // service: a status text
  Outcome = 'O',      // service: how a synchronisation ended
};

enum class OutcomeKind : char {
  None = '0',        // no synchronisation has ended yet
  Success = 'S',     // the clock was set (version 1: or was right)
  ClockRight = 'R',  // the clock was right already (version 2)
  Outdated = 'E',    // the time service answered "ERR"
  Failed = 'F',      // anything else: no reply, invalid reply, clock not set
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::None;
  std::string statusText{};  // the last status text of the synchronisation
  // Service time minus clock time, and the round trip, where a valid reply was weighed.
  std::optional<std::int64_t> offsetMilliseconds{};
  std::optional<std::int64_t> roundTripMilliseconds{};
  // The system's error number when it refused to set the clock.
  unsigned long clockError = 0;
  // Failed because the time services answered 503 (they do not know the time
  // themselves), with the seconds they asked to wait, where they said.
  bool serviceUnsynchronised = false;
  std::optional<int> retryAfterSeconds{};
  bool operator==(const Outcome&) const = default;
};

// The clock was set, or was right already.
inline bool ClockIsRight(const Outcome& outcome) {
  return outcome.kind == OutcomeKind::Success || outcome.kind == OutcomeKind::ClockRight;
}

struct Message {
  MessageKind kind = MessageKind::Status;
  std::string payload{};
  char version = kProtocolVersion;
  bool operator==(const Message&) const = default;
};

enum class FrameError { None, TooLarge, Malformed, UnknownKind };

struct DecodedFrame {
  std::optional<Message> message;
  FrameError error = FrameError::None;
};

// One frame in the message's version; a payload longer than kMaxPayload is
// cut to it, at the start of a UTF-8 character.
std::string EncodeFrame(const Message& message);
// A whole pipe message as read; anything but exactly one valid frame is refused.
DecodedFrame DecodeFrame(std::string_view bytes);

bool IsRequest(MessageKind kind);

Message StatusMessage(std::string_view text);
Message OutcomeMessage(const Outcome& outcome);
// The message as a client of `version` reads it.
Message ForVersion(Message message, char version);
// The outcome a message carries; nothing when it is no well-formed outcome.
std::optional<Outcome> OutcomeOf(const Message& message);

}  // namespace zeto::svc
