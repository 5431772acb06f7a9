/*
 * Tests the pipe's frame format: a 5-byte header (magic 'Z', version, kind character, payload
 * length as low byte then high byte) followed by the payload. DecodeFrame accepts input only when
 * it is exactly one valid frame. EncodeFrame cuts an overlong payload without splitting a UTF-8
 * character. Outcome payloads carry optional offset, round trip, clock error and retry fields.
 * ForVersion turns an outcome into the kind-and-text form that version 1 clients read.
 */
#include <gtest/gtest.h>

#include "service/pipe_protocol.h"

namespace zeto::svc {
namespace {

// Builds a version 1 frame by hand so the cases can corrupt single header bytes. For payload "abc"
// the length bytes are 3 and 0 and the frame is 8 bytes long.
std::string Frame(char kind, std::string_view payload) {
  std::string frame = {'Z', 1, kind, static_cast<char>(payload.size() & 0xFF), static_cast<char>(payload.size() >> 8)};
  return frame + std::string(payload);
}

TEST(PipeFrame, RoundTripsEveryMessageKind) {
  const Message messages[] = {
      {MessageKind::SyncNow, ""},
      {MessageKind::LastOutcome, ""},
      {MessageKind::Status, "Verbindung mit Host aufgebaut. [0:4]"},
      {MessageKind::Status, "Ungültige Daten erhalten (Optionen OK?)"},
      OutcomeMessage({.kind = OutcomeKind::Success, .statusText = "Letzter Abgleich am 5.3.2026 um 14:03:59"}),
      {MessageKind::Status, std::string(kMaxPayload, 'x')},
  };
  for (const Message& message : messages) {
    const std::string frame = EncodeFrame(message);
    // A frame is the header plus the payload and nothing more, which also holds for a payload of
    // exactly kMaxPayload.
    EXPECT_EQ(frame.size(), kFrameHeaderBytes + message.payload.size());
    const DecodedFrame decoded = DecodeFrame(frame);
    ASSERT_TRUE(decoded.message) << message.payload;
    EXPECT_EQ(*decoded.message, message);
  }
}

// A payload 10 bytes over the limit is cut to kMaxPayload, so the frame is exactly kMaxFrameBytes
// and still decodes.
TEST(PipeFrame, CutsAnOverlongPayloadWhenSending) {
  const std::string frame = EncodeFrame(StatusMessage(std::string(kMaxPayload + 10, 'x')));
  EXPECT_EQ(frame.size(), kMaxFrameBytes);
  EXPECT_TRUE(DecodeFrame(frame).message);
}

// Every case must fail with no message and the listed error.
TEST(PipeFrame, RefusesWhatIsNotExactlyOneValidFrame) {
  const struct {
    std::string bytes;
    FrameError error;
  } cases[] = {
      {"", FrameError::Malformed},
      {"Z", FrameError::Malformed},
      {"GET / HTTP/1.0\r\n\r\n", FrameError::Malformed},
      {Frame('S', "").replace(0, 1, "X"), FrameError::Malformed},                // magic
      {Frame('S', "").replace(1, 1, std::string(1, 3)), FrameError::Malformed},  // version
      {Frame('S', "").replace(1, 1, std::string(1, 0)), FrameError::Malformed},
      {Frame('S', "") + "x", FrameError::Malformed},            // trailing byte
      {Frame('T', "abc").substr(0, 7), FrameError::Malformed},  // cut short
      {Frame('S', "20260101120000"), FrameError::Malformed},    // a request with a parameter
      {Frame('L', "x"), FrameError::Malformed},
      {Frame('Q', ""), FrameError::UnknownKind},
      {Frame('T', std::string(kMaxPayload + 1, 'x')), FrameError::TooLarge},
      {std::string(64 * 1024, 'Z'), FrameError::TooLarge},
      {std::string{'Z', 1, 'T', '\xFF', '\xFF'}, FrameError::TooLarge},  // declared length
  };
  for (const auto& c : cases) {
    const DecodedFrame decoded = DecodeFrame(c.bytes);
    EXPECT_FALSE(decoded.message) << c.bytes.size();
    EXPECT_EQ(decoded.error, c.error) << c.bytes.size();
  }
}

// Text is kMaxPayload - 1 x's plus a tail. "ä" and "€" overflow and are dropped whole, leaving
// kMaxPayload - 1 bytes. With "x€", the extra x fills the payload to kMaxPayload and the euro sign
// is dropped.
TEST(PipeFrame, CutsAtTheStartOfAUtf8Character) {
  // "ä" is two bytes, "€" three: the cut never leaves a character's first bytes behind.
  for (const std::string tail : {"ä", "€", "x€"}) {
    const std::string text = std::string(kMaxPayload - 1, 'x') + tail;
    const auto decoded = DecodeFrame(EncodeFrame(StatusMessage(text)));
    ASSERT_TRUE(decoded.message);
    const std::string& sent = decoded.message->payload;
    // rfind at position 0 returns 0 only if the sent payload is a prefix of the text.
    EXPECT_EQ(text.rfind(sent, 0), 0u);
    EXPECT_LE(sent.size(), kMaxPayload);
    // A byte of the form 11xxxxxx starts a multi-byte character; ending on one would leave that
    // character cut.
    EXPECT_NE(static_cast<unsigned char>(sent.back()) & 0xC0, 0xC0) << "a lead byte without its continuation";
    EXPECT_GE(sent.size(), kMaxPayload - 2);
  }
}

// Each outcome must come back field for field, including an empty default outcome and a text that
// contains a newline.
TEST(PipeFrame, OutcomesCarryOffsetRoundTripAndErrorAndOlderClientsGetTheirOwnForm) {
  const Outcome outcomes[] = {
      {.kind = OutcomeKind::Success,
       .statusText = "Letzter Abgleich am 5.3.2026 um 14:03:59",
       .offsetMilliseconds = -1740500,
       .roundTripMilliseconds = 24},
      {.kind = OutcomeKind::ClockRight,
       .statusText = "Letzter Abgleich am 5.3.2026 um 14:03:59",
       .offsetMilliseconds = 3,
       .roundTripMilliseconds = 0},
      {.kind = OutcomeKind::Failed,
       .statusText = "ZETO-Dienst darf die Uhr nicht stellen (Fehler 1314)",
       .offsetMilliseconds = 1200,
       .roundTripMilliseconds = 12,
       .clockError = 1314},
      {.kind = OutcomeKind::Failed, .statusText = "Keine Daten erhalten"},
      {.kind = OutcomeKind::Failed, .statusText = "Zeile\nmit Umbruch", .roundTripMilliseconds = 7},
      // The time services did not know the time, and said when to ask again, or not.
      {.kind = OutcomeKind::Failed,
       .statusText = "Zeitdienst kennt die Uhrzeit gerade nicht - später erneut",
       .serviceUnsynchronised = true,
       .retryAfterSeconds = 600},
      {.kind = OutcomeKind::Failed, .statusText = "x", .serviceUnsynchronised = true},
      {},
  };
  for (const Outcome& outcome : outcomes) {
    const auto decoded = DecodeFrame(EncodeFrame(OutcomeMessage(outcome)));
    ASSERT_TRUE(decoded.message);
    EXPECT_EQ(OutcomeOf(*decoded.message), outcome) << outcome.statusText;
    // A version 1 client: kind and text, a clock that was right counts as set.
    const auto old = DecodeFrame(EncodeFrame(ForVersion(OutcomeMessage(outcome), kFirstProtocolVersion)));
    ASSERT_TRUE(old.message);
    EXPECT_EQ(old.message->version, kFirstProtocolVersion);
    const OutcomeKind oldKind = outcome.kind == OutcomeKind::ClockRight ? OutcomeKind::Success : outcome.kind;
    EXPECT_EQ(OutcomeOf(*old.message), (Outcome{.kind = oldKind, .statusText = outcome.statusText}))
        << outcome.statusText;
    // The version 1 payload is just the kind's character followed by the status text.
    EXPECT_EQ(old.message->payload, static_cast<char>(oldKind) + outcome.statusText);
  }
  // A version 1 request decodes as such, and is answered in it.
  const auto request = DecodeFrame(Frame('S', ""));
  ASSERT_TRUE(request.message);
  EXPECT_EQ(request.message->version, kFirstProtocolVersion);
}

// OutcomeOf yields an outcome only from a well-formed Outcome message and returns nothing for
// anything else.
TEST(PipeFrame, ReadsOutcomesAndRefusesOthersAsOutcome) {
  EXPECT_EQ(OutcomeOf(OutcomeMessage({.kind = OutcomeKind::Outdated, .statusText = "Software muss erneuert werden!"})),
            (Outcome{.kind = OutcomeKind::Outdated, .statusText = "Software muss erneuert werden!"}));
  // An empty Outcome passed through OutcomeMessage reads back as the same empty Outcome, while a
  // raw empty payload is refused.
  EXPECT_EQ(OutcomeOf(OutcomeMessage({})), Outcome{});
  EXPECT_FALSE(OutcomeOf({MessageKind::Outcome, ""}));
  EXPECT_FALSE(OutcomeOf({MessageKind::Outcome, "?x"}));
  // Each payload is refused for its field layout or its numbers: a missing text line, too few or
  // too many fields, non-digits, a negative value, a value too large, or a bad u field.
  for (const char* payload : {"S", "S;;0", "S1;2\nx", "Sa;;0\nx", "S;;-1\nx", "S;;99999999999\nx", "S1;2;3;4\nx",
                              "F;;0;ux\nx", "F;;0;u-5\nx"}) {
    EXPECT_FALSE(OutcomeOf({MessageKind::Outcome, payload})) << payload;
  }
  // A version 1 outcome with kind 'R' is refused.
  EXPECT_FALSE(OutcomeOf({MessageKind::Outcome, "R", kFirstProtocolVersion}));
  // A Status message is never read as an outcome, even when its payload looks like one.
  EXPECT_FALSE(OutcomeOf(StatusMessage("S")));
}

}  // namespace
}  // namespace zeto::svc
