/*
 * Checks the conversions and formatting used to read a clock offset from a server reply. Covered
 * are UTC milliseconds to and from date fields, the optional millisecond tail after the six
 * fields, the service time at arrival, the log line, and which request and reply times bracket an
 * exchange. Each test is table-driven with the expected values written out.
 */
#include "sync/clock_offset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sync/transfer.h"

namespace zeto::sync {
namespace {

// Each case is converted both ways, so the round trip must return the same fields and
// milliseconds.
TEST(ClockOffset, UtcMillisecondsAcrossDayYearAndLeapBoundaries) {
  struct Case {
    DateTime utc;
    int milliseconds;
    UtcMilliseconds expected;
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0, 0},
      {{2000, 1, 1, 0, 0, 0}, 0, 946684800000},
      {{2024, 2, 29, 23, 59, 59}, 999, 1709251199999},  // leap day, last millisecond
      {{2024, 3, 1, 0, 0, 0}, 0, 1709251200000},
      {{2026, 12, 31, 23, 59, 59}, 500, 1798761599500},
      {{2027, 1, 1, 0, 0, 0}, 0, 1798761600000},
      {{2099, 12, 31, 23, 59, 59}, 0, 4102444799000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UtcMillisecondsOf(c.utc, c.milliseconds), c.expected) << c.utc.year << "-" << c.utc.month;
    // Starts at -1, so the check fails if the conversion never writes the milliseconds.
    int milliseconds = -1;
    EXPECT_EQ(DateTimeOfUtcMilliseconds(c.expected, &milliseconds), c.utc);
    EXPECT_EQ(milliseconds, c.milliseconds);
  }
}

// Only a dot directly after the fields, followed by one to three digits, counts. Short tails are
// scaled, so .1 gives 100. A fourth digit rejects the tail, but other trailing characters are
// ignored.
TEST(ClockOffset, MillisecondsOnlyFromDotAndOneToThreeDigits) {
  struct Case {
    std::string tail;  // what follows the six fields
    std::optional<int> expected;
  };
  const Case cases[] = {
      {".123", 123},          {".1", 100},
      {".12", 120},           {".000", 0},
      {".999", 999},          {".5\r\n", 500},
      {".123xyz", 123},       {"", std::nullopt},
      {".", std::nullopt},    {".1234", std::nullopt},
      {",123", std::nullopt}, {" .123", std::nullopt},
      {".-12", std::nullopt}, {".+1", std::nullopt},
      {"123", std::nullopt},
  };
  // The second argument is where the six fields end, so only the text after them is parsed.
  const std::string fields = "#ZETO-ZEIT#261213043012";
  for (const Case& c : cases) {
    EXPECT_EQ(ReplyMilliseconds(fields + c.tail, fields.size()), c.expected) << '"' << c.tail << '"';
  }
}

// Half the round trip, rounded to whole ms, is added to the named second plus its milliseconds.
// Without milliseconds the middle of the second, 500, is assumed. For example, 900 + 400000 µs /
// 2000 gives 1100.
TEST(ClockOffset, ServiceTimeAtArrivalAddsHalfTheRoundTrip) {
  const DateTime named{2026, 12, 31, 23, 59, 59};
  const UtcMilliseconds second = UtcMillisecondsOf(named);
  struct Case {
    std::optional<int> milliseconds;
    std::int64_t roundTripMicroseconds;
    UtcMilliseconds expected;
  };
  const Case cases[] = {
      {123, 0, second + 123},
      {123, 24'000, second + 135},
      {900, 400'000, second + 1100},    // crosses into the next year
      {std::nullopt, 0, second + 500},  // whole seconds: the middle of the second
      {std::nullopt, 12'000, second + 506},
      {0, 1'001, second + 1},  // half of 1.001 ms rounds to 1 ms
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServiceTimeAtArrival(named, c.milliseconds, c.roundTripMicroseconds), c.expected);
  }
}

// The offset is shown in seconds with a sign and three decimals after a comma; the round trip is
// rounded to whole ms, so 12499 µs gives 12 and 12500 gives 13.
TEST(ClockOffset, LogLineSaysSignSecondsWithCommaAndRoundTrip) {
  struct Case {
    std::int64_t offsetMilliseconds;
    std::int64_t roundTripMicroseconds;
    const char* expected;
  };
  const Case cases[] = {
      {734, 12'000, "Abweichung: +0,734 s (Laufzeit 12 ms)"},
      {0, 400, "Abweichung: +0,000 s (Laufzeit 0 ms)"},
      {-1250, 12'499, "Abweichung: -1,250 s (Laufzeit 12 ms)"},
      {-5, 12'500, "Abweichung: -0,005 s (Laufzeit 13 ms)"},
      {3'600'042, 250'000, "Abweichung: +3600,042 s (Laufzeit 250 ms)"},
  };
  for (const Case& c : cases) EXPECT_EQ(OffsetLogLine(c.offsetMilliseconds, c.roundTripMicroseconds), c.expected);
}

// Of the responses after the last request sent, the first counts; a response before any request is
// ignored.
TEST(ClockOffset, TheLastRequestSentAndItsFirstResponseBracketTheExchange) {
  ExchangeTiming timing;
  timing.ResponseReceived(50);  // before any request: not the reply
  timing.RequestSent(100);      // answered by the proxy's 407 ...
  timing.ResponseReceived(200);
  timing.RequestSent(300);  // ... and sent again with the login
  timing.ResponseReceived(450);
  timing.ResponseReceived(460);
  timing.BracketedByCall(90, 470);
  TransferResult reply;
  reply.ok = true;
  timing.CopyTo(reply);
  EXPECT_EQ(reply.requestSentAt, 300);
  EXPECT_EQ(reply.replyArrivedAt, 450);

  // With no states reported, a result not marked ok gets no arrival time, while an ok one takes
  // the call's own bracket of 90 and 470.
  ExchangeTiming withoutStates;
  withoutStates.BracketedByCall(90, 470);
  TransferResult failure;
  withoutStates.CopyTo(failure);
  EXPECT_EQ(failure.replyArrivedAt, 0);
  withoutStates.CopyTo(reply);
  EXPECT_EQ(reply.requestSentAt, 90);
  EXPECT_EQ(reply.replyArrivedAt, 470);
}

}  // namespace
}  // namespace zeto::sync
