/*
 * Turns one finished transfer into a time answer, turns that answer into a clock offset, and runs
 * a single transfer to its end. FetchOnce yields the TransferResult that ReadProbe checks in a
 * fixed order: transport error, 503, non-2xx status, reply marker, plausible time, round trip.
 * OffsetOf then takes a Time answer and should be called right after the exchange, because it
 * reads the clock and the monotonic clock now and reckons back to the middle of the exchange.
 */
#include "service/time_probe.h"

#include "service/texts.h"
#include "sync/clock_offset.h"
#include "sync/sync_session.h"
#include "sync/time_reply.h"
#include "sync/time_service.h"

namespace zeto::svc {

namespace {

constexpr int kHttpServiceUnavailable = 503;

ProbeAnswer Failed(std::string why) {
  ProbeAnswer answer;
  answer.why = std::move(why);
  return answer;
}

}  // namespace

ProbeAnswer ReadProbe(const sync::TransferResult& result, const DateTime& earliestReplyTime) {
  // A transport failure carries no status; its error number and text become the reason.
  if (!result.ok) return Failed(std::to_string(result.errorNumber) + ": " + result.errorText);
  // 503 is checked before the 2xx range so that a service that does not know the time is told
  // apart from a failure and its Retry-After is kept.
  if (result.httpStatus == kHttpServiceUnavailable) {
    ProbeAnswer answer;
    answer.kind = ProbeAnswer::Kind::Unsynchronised;
    answer.why = "HTTP 503";
    answer.retryAfterSeconds = sync::RetryAfterSeconds(result.retryAfter);
    return answer;
  }
  if (result.httpStatus < 200 || result.httpStatus > 299) return Failed("HTTP " + std::to_string(result.httpStatus));
  const std::string_view marker = zeto::service::kReplyMarker;
  if (sync::ClassifyReply(result.body, marker) != sync::ReplyKind::Fields) return Failed(texts::kProbeInvalidData);
  const std::optional<DateTime> utc = sync::ReadReplyTime(result.body, marker.size(), earliestReplyTime);
  if (!utc) return Failed(texts::kProbeInvalidData);
  // A zero send time means the send was never noted; an arrival before the send or a round trip
  // above the limit leaves the middle of the exchange too uncertain to use.
  if (result.requestSentAt == 0 || result.replyArrivedAt < result.requestSentAt ||
      result.replyArrivedAt - result.requestSentAt > sync::kMaxRoundTripMicroseconds) {
    return Failed(texts::kProbeTooSlow);
  }
  // The milliseconds sit after the marker and the fixed-length fields; without them the named time
  // is the start of its second, and the milliseconds flag records which case applies.
  const std::optional<int> milliseconds =
      sync::ReplyMilliseconds(result.body, marker.size() + static_cast<std::size_t>(zeto::service::kFieldsLength));
  ProbeAnswer answer;
  answer.kind = ProbeAnswer::Kind::Time;
  answer.namedUtcMs = UtcMillisecondsOf(*utc, milliseconds.value_or(0));
  answer.milliseconds = milliseconds.has_value();
  answer.requestSentAt = result.requestSentAt;
  answer.replyArrivedAt = result.replyArrivedAt;
  return answer;
}

ProbeOffset OffsetOf(const ProbeAnswer& answer, Clock& clock, MonotonicClock& monotonic) {
  ProbeOffset offset;
  // Example: sent at 1,000,000 µs and arrived at 1,200,000 µs gives a middle of 1,100,000 µs.
  offset.middleMicroseconds = answer.requestSentAt + (answer.replyArrivedAt - answer.requestSentAt) / 2;
  // The clock at the middle, from the clock now and the time since.
  const std::int64_t nowMicroseconds = monotonic.Microseconds();
  // Example: clock now 5,000,000 ms and monotonic now 1,300,000 µs give 200,000 µs since the
  // middle, so 200 ms, and a clock at the middle of 4,999,800 ms.
  offset.clockAtMiddleMs =
      static_cast<double>(clock.UtcNow()) - static_cast<double>(nowMicroseconds - offset.middleMicroseconds) / 1000;
  // A positive offset means the clock is behind the named time.
  offset.offsetMs = static_cast<double>(answer.namedUtcMs) - offset.clockAtMiddleMs;
  offset.roundTripMs = static_cast<double>(answer.replyArrivedAt - answer.requestSentAt) / 1000;
  return offset;
}

std::optional<sync::TransferResult> FetchOnce(sync::Transfer& transfer, const sync::TransferRequest& request,
                                              MonotonicClock& monotonic, const std::function<void(int state)>& onState,
                                              const std::function<void(std::chrono::milliseconds)>& runEvents,
                                              const std::function<bool()>& stopping) {
  std::optional<sync::TransferResult> ended;
  // Both handlers capture locals of this call by reference; they are cleared again before
  // returning.
  transfer.SetHandlers([&onState](int state) { onState(state); },
                       [&ended](const sync::TransferResult& result) { ended = result; });
  const std::int64_t started = monotonic.Microseconds();
  transfer.Start(request);
  while (!ended) {
    // The time-out is measured from just before Start on the monotonic clock; a stop request is
    // checked just as often.
    if (stopping() || monotonic.Microseconds() - started >= std::int64_t{sync::kRequestTimeoutSeconds} * 1'000'000) {
      transfer.Cancel();
      break;
    }
    // ended is set only by the end handler, so each pass runs the thread's events for up to 50 ms
    // to let it arrive.
    runEvents(std::chrono::milliseconds(50));
  }
  transfer.SetHandlers({}, {});
  // After a cancel the loop has left with ended still empty, so giving up returns nothing.
  return ended;
}

}  // namespace zeto::svc
