// The time service's reply, as the program reads and weighs it: the whole
// evaluation of a synchronisation runs on the input as the reply's body.
//
// Properties: the reader never accepts what the evaluation then refuses (an
// accepted reply sets the clock, or is refused only for its round trip), and
// nothing the reader refuses sets the clock; the evaluation itself never
// fails; the clock is set to the instant the six fields name (computed here
// apart from the product's calendar) plus the milliseconds (or the middle of
// the second) plus half the round trip, to the millisecond, and the offset
// is that minus the clock's reading.
#include <chrono>
#include <cstdlib>
#include <optional>

#include "../unit/fakes.h"
#include "fuzz_check.h"
#include "support/log_file.h"
#include "sync/clock_offset.h"
#include "sync/sync_session.h"
#include "sync/texts.h"
#include "sync/time_reply.h"
#include "sync/time_service.h"

namespace {

using namespace zeto;
using fuzz::Check;

// Round trips in microseconds: none, odd ones that round, the last one used
// and the first one refused.
constexpr std::int64_t kRoundTrips[] = {
    0, 1, 999, 1'001, 123'457, sync::kMaxRoundTripMicroseconds, sync::kMaxRoundTripMicroseconds + 1};

const DateTime kEarliest{2024, 3, 1, 0, 0, 0};
const DateTime kClockNow{2026, 12, 13, 14, 3, 59};

// Milliseconds since 1970 of a calendar date and time, by std::chrono.
std::int64_t ChronoMilliseconds(const DateTime& t) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                      std::chrono::day{static_cast<unsigned>(t.day)}};
  const auto instant = day + hours{t.hour} + minutes{t.minute} + seconds{t.second};
  return duration_cast<milliseconds>(instant.time_since_epoch()).count();
}

struct Run {
  std::optional<sync::SyncOutcome> outcome;
  std::vector<DateTime> setCalls;
  std::vector<int> setMilliseconds;
  bool askedAgain = false;  // the one repeat after a provider page
};

Run Evaluate(const std::string& reply, std::int64_t roundTrip) {
  testing::FakeTransfer transfer;
  testing::FakeUi ui;
  testing::FakeClock clock;
  clock.now = kClockNow;
  clock.nowMilliseconds = 250;
  testing::FakeMonotonicClock monotonic;
  testing::FakeFileSystem files;
  LogFile log(files, "C:\\ZETO");
  Run run;
  sync::SyncSession session({.transfer = transfer,
                             .display = ui,
                             .clock = clock,
                             .monotonic = monotonic,
                             .log = log,
                             .proxySettings = [] { return sync::ProxySettings{}; },
                             .findInternetAddress = [] { return std::string(); },
                             .requestStarted = [] {},
                             .transferEvent = [] {},
                             .finished = [&](const sync::SyncOutcome& outcome) { run.outcome = outcome; },
                             .server = {},
                             .earliestReplyTime = kEarliest});
  const std::int64_t sent = monotonic.now;
  monotonic.now += roundTrip;
  session.EvaluateTimeReply(reply, sync::ExchangeTiming{sent, monotonic.now});
  run.setCalls = clock.setCalls;
  run.setMilliseconds = clock.setMilliseconds;
  run.askedAgain = !transfer.requests.empty();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply(fuzz::AsText(data, size));
  const std::string_view marker = service::kReplyMarker;
  const sync::ReplyKind kind = sync::ClassifyReply(reply, marker);
  const std::optional<DateTime> read =
      kind == sync::ReplyKind::Fields ? sync::ReadReplyTime(reply, marker.size(), kEarliest) : std::nullopt;

  if (read) {
    Check(sync::IsValidDateTime(*read) && *read >= kEarliest, "an accepted reply names a valid moment after the build");
    Check(DateTimeOfUtcMilliseconds(UtcMillisecondsOf(*read)) == *read, "an accepted moment exists in the calendar");
  }
  const std::optional<int> milliseconds =
      sync::ReplyMilliseconds(reply, marker.size() + static_cast<std::size_t>(service::kFieldsLength));
  if (milliseconds) Check(*milliseconds >= 0 && *milliseconds <= 999, "milliseconds lie within their second");

  for (const std::int64_t roundTrip : kRoundTrips) {
    const Run run = Evaluate(reply, roundTrip);
    if (run.outcome) {
      Check(run.outcome->end != sync::SyncEnd::EvaluationFault, "the evaluation never fails on a reply");
    }
    if (!read) {
      Check(run.setCalls.empty(), "a reply the reader refuses never sets the clock");
      Check(run.outcome.has_value() != run.askedAgain, "a refused reply ends the run or asks once more");
      if (run.outcome) Check(!run.outcome->ClockIsRight(), "a refused reply never ends as a set clock");
      continue;
    }
    Check(run.outcome.has_value(), "an accepted reply ends the run");
    if (roundTrip > sync::kMaxRoundTripMicroseconds) {
      Check(run.setCalls.empty() && run.outcome->statusText == sync::texts::kReplyTooLate,
            "an accepted reply that came too late is refused for its round trip alone");
      continue;
    }
    Check(run.outcome->ClockIsRight(), "the evaluation never refuses what the reader accepted");
    Check(run.setCalls.size() == 1, "an accepted reply sets the clock once");

    // The service's time at arrival: the fields, their milliseconds or the
    // middle of the second, and half the round trip.
    const double expected = static_cast<double>(ChronoMilliseconds(*read)) + milliseconds.value_or(500) +
                            static_cast<double>(roundTrip) / 2000.0;
    const std::int64_t set = ChronoMilliseconds(run.setCalls[0]) + run.setMilliseconds[0];
    Check(std::abs(static_cast<double>(set) - expected) <= 1.0, "the clock is set to reply + half the round trip");
    Check(run.outcome->offsetMilliseconds.has_value(), "a set clock names its offset");
    const std::int64_t offset = *run.outcome->offsetMilliseconds;
    Check(offset == set - (ChronoMilliseconds(kClockNow) + 250), "the offset is the set time minus the clock's");
    // Two-digit years: never more than a century away from the clock.
    Check(std::llabs(offset) < 100LL * 366 * 24 * 3600 * 1000, "the offset is finite");
  }
  return 0;
}
