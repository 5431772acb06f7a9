#include <gtest/gtest.h>

#include "service/pipe_protocol.h"

namespace zeto::svc {
namespace {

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
      OutcomeMessage({OutcomeKind::Success, "Letzter Abgleich am 5.3.2026 um 14:03:59"}),
      {MessageKind::Status, std::string(kMaxPayload, 'x')},
  };
  for (const Message& message : messages) {
    const std::string frame = EncodeFrame(message);
    EXPECT_EQ(frame.size(), kFrameHeaderBytes + message.payload.size());
    const DecodedFrame decoded = DecodeFrame(frame);
    ASSERT_TRUE(decoded.message) << message.payload;
    EXPECT_EQ(*decoded.message, message);
  }
}

TEST(PipeFrame, CutsAnOverlongPayloadWhenSending) {
  const std::string frame = EncodeFrame(StatusMessage(std::string(kMaxPayload + 10, 'x')));
  EXPECT_EQ(frame.size(), kMaxFrameBytes);
  EXPECT_TRUE(DecodeFrame(frame).message);
}

TEST(PipeFrame, RefusesWhatIsNotExactlyOneValidFrame) {
  const struct {
    std::string bytes;
    FrameError error;
  } cases[] = {
      {"", FrameError::Malformed},
      {"Z", FrameError::Malformed},
      {"GET / HTTP/1.0\r\n\r\n", FrameError::Malformed},
      {Frame('S', "").replace(0, 1, "X"), FrameError::Malformed},                // magic
      {Frame('S', "").replace(1, 1, std::string(1, 2)), FrameError::Malformed},  // version
      {Frame('S', "") + "x", FrameError::Malformed},                             // trailing byte
      {Frame('T', "abc").substr(0, 7), FrameError::Malformed},                   // cut short
      {Frame('S', "20260101120000"), FrameError::Malformed},                     // a request with a parameter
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

TEST(PipeFrame, ReadsOutcomesAndRefusesOthersAsOutcome) {
  EXPECT_EQ(OutcomeOf(OutcomeMessage({OutcomeKind::Outdated, "Software muss erneuert werden!"})),
            (Outcome{OutcomeKind::Outdated, "Software muss erneuert werden!"}));
  EXPECT_EQ(OutcomeOf(OutcomeMessage({})), Outcome{});
  EXPECT_FALSE(OutcomeOf({MessageKind::Outcome, ""}));
  EXPECT_FALSE(OutcomeOf({MessageKind::Outcome, "?x"}));
  EXPECT_FALSE(OutcomeOf(StatusMessage("S")));
}

}  // namespace
}  // namespace zeto::svc
