/*
 * Drives one synchronisation from request to outcome. StartTimeRequest composes and starts a
 * transfer, and the transfer's handlers report its states and its end here. The first good reply
 * of a run is dropped and a second request is started. That second reply goes through
 * ProcessReceivedData to EndTransfer and then EvaluateTimeReply, which checks the reply, sets the
 * clock and hands a SyncOutcome to Finish. The flags requestBusy_, firstReplyDiscarded_ and
 * freenetRetried_ carry the run's state between these callbacks.
 */
#include "sync/sync_session.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "support/text_helpers.h"
#include "sync/clock_offset.h"
#include "sync/texts.h"
#include "sync/time_reply.h"
#include "sync/time_service.h"

namespace zeto::sync {

namespace {

constexpr int kHttpServiceUnavailable = 503;

// Steps of the evaluation, named in the failure report.
constexpr int kOperationStart = 1000;
// The evaluation keeps the last of these steps it reached, so a failure report can name where it
// failed.
constexpr int kOperationReadFields = 1025;
constexpr int kOperationSetClock = 2025;
constexpr int kOperationAfterSetting = 2070;

struct FailureKind {
  long number;
  const char* description;
};

// The failure report's number and German description of what went wrong.
FailureKind KindOfFailure(const std::exception& failure) {
  // Failures are matched by their dynamic type, and both overflow_error and range_error give 6.
  // Any other std::exception, such as runtime_error, falls through to 51.
  if (dynamic_cast<const std::bad_alloc*>(&failure)) return {7, texts::kFailureOutOfMemory};
  if (dynamic_cast<const std::out_of_range*>(&failure)) return {9, texts::kFailureIndex};
  if (dynamic_cast<const std::overflow_error*>(&failure) || dynamic_cast<const std::range_error*>(&failure)) {
    return {6, texts::kFailureOverflow};
  }
  if (dynamic_cast<const std::invalid_argument*>(&failure) || dynamic_cast<const std::domain_error*>(&failure) ||
      dynamic_cast<const std::length_error*>(&failure)) {
    return {5, texts::kFailureArgument};
  }
  return {51, texts::kFailureInternal};
}

// The body of a successful reply; in place of any other the status code and
// the body, which never begin with the marker.
std::string ReplyData(const TransferResult& result) {
  // For example, status 404 with body "x" becomes "HTTP-Status 404 x", and any 3xx status gets the
  // "Umgeleitet " prefix instead.
  if (result.httpStatus >= 200 && result.httpStatus <= 299) return result.body;
  const char* kind = result.httpStatus >= 300 && result.httpStatus <= 399 ? texts::kRedirected : texts::kHttpFailure;
  return kind + std::to_string(result.httpStatus) + " " + result.body;
}

}  // namespace

std::optional<int> RetryAfterSeconds(std::string_view header) {
  // Only spaces and tabs are trimmed. "  120\t" gives 120, while "+5", "-1" and an HTTP date give
  // none.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!header.empty() && blank(header.front())) header.remove_prefix(1);
  while (!header.empty() && blank(header.back())) header.remove_suffix(1);
  if (header.empty()) return std::nullopt;
  constexpr int kLargest = std::numeric_limits<int>::max();
  int seconds = 0;
  for (const char c : header) {
    // Only the seconds form: an HTTP date counts as none.
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Stops at the int maximum before seconds * 10 + digit could overflow, and every later digit
    // keeps it there. For example, "99999999999" gives 2147483647.
    seconds = seconds > (kLargest - digit) / 10 ? kLargest : seconds * 10 + digit;
  }
  return seconds;
}

std::string TransferStateText(int state) {
  // The state indexes kStateTexts directly, so the range check keeps the index inside the table.
  // Any other state reads "Unbekannt: " followed by its number.
  if (state >= kStateNone && state <= kStateResponseCompleted) return texts::kStateTexts[state];
  return texts::kUnknownState + std::to_string(state);
}

ProxySettings ProxySettingsOf(const settings::OptionsModel& options) {
  return {options.Proxy() != 0, options.ProxyName(), options.ProxyPort(),
          options.Login() != 0, options.LoginName(), options.LoginPassword()};
}

SyncSession::SyncSession(SyncEnvironment environment) : env_(std::move(environment)) {
  // The handlers capture this, so the session must outlive every report its transfer makes.
  env_.transfer.SetHandlers([this](int state) { OnTransferState(state); },
                            [this](const TransferResult& result) { OnTransferCompleted(result); });
}

std::string LastSyncText(Clock& clock) {
  const DateTime now = clock.LocalNow();
  return texts::kLastSyncOn + clock.ShortDateText(now) + texts::kLastSyncAt + clock.LongTimeText(now);
}

// The proxy is taken by value, so its own copy of the password can be wiped before returning.
// Without a proxy, the request carries no login even if useLogin is set. The proxy field reads
// "name:port".
TransferRequest ComposeTimeRequest(const TimeServerAddress& server, ProxySettings proxy) {
  TransferRequest request;
  request.host = server.host;
  request.port = server.port;
  request.path = std::string(service::kTimePath) + service::kQueryToken;
  request.secure = server.secure;
  // The login only ever goes to the proxy.
  if (proxy.useProxy) {
    request.proxy = proxy.name + ":" + proxy.port;
    if (proxy.useLogin) {
      request.login = proxy.loginName;
      request.password = proxy.password;
    }
  }
  WipeText(proxy.password);
  return request;
}

TransferRequest SyncSession::ComposeRequest() const { return ComposeTimeRequest(env_.server, env_.proxySettings()); }

void SyncSession::StartTimeRequest() {
  // requestStarted runs before the transfer starts, so the request's age counts from just before
  // Start. An empty address is logged as "Zugriff via LAN.".
  env_.display.EnableSyncButton(false);
  TransferRequest request = ComposeRequest();
  requestBusy_ = true;
  env_.requestStarted();
  env_.display.SetStatusText(texts::kStartingRequest);
  const std::string address = env_.findInternetAddress();
  env_.log.WriteLogLine(texts::kAccessVia + ChooseText(address, !address.empty(), texts::kAccessViaLan) + ".");
  // A transfer abandoned after the time-out may still run: Start replaces it.
  env_.transfer.Start(request);
  // Start has already received the request, so only this local copy of the password is wiped.
  WipeText(request.password);
}

void SyncSession::ShowTransferState(int state, long code) {
  // Shows the state text followed by "[code:state]". The code is 0 for progress and the transfer's
  // error number for a failure.
  env_.display.SetStatusText(TransferStateText(state) + " [" + std::to_string(code) + ":" + std::to_string(state) +
                             "]");
}

void SyncSession::OnTransferState(int state) {
  // Runs before the state is shown, as SyncEnvironment's comment requires.
  env_.transferEvent();
  ShowTransferState(state, 0);
}

void SyncSession::OnTransferCompleted(const TransferResult& result) {
  env_.transferEvent();
  if (!result.ok) {
    ShowTransferState(kStateError, result.errorNumber);
    // A rejected certificate ends with its own outcome. Any other failure reaches the evaluation
    // as "number: text", with dataOk false so EndTransfer beeps.
    if (result.certificateRejected) {
      // Like a failed connection, but saying why: the server is not the one asked for.
      EndTransfer(true);
      const std::string number = std::to_string(result.errorNumber);
      env_.log.WriteLogLine(FormatMessageText(texts::kCertificateRejectedLog, {number}));
      Finish({.end = SyncEnd::Failed, .statusText = texts::kCertificateRejected});
      return;
    }
    ProcessReceivedData(std::to_string(result.errorNumber) + ": " + result.errorText, false);
    return;
  }
  ShowTransferState(kStateResponseCompleted, 0);
  // Checked before the discard logic, so even the run's first reply ends it at once. Retry-After
  // "30" is logged as "30 s"; a missing or unreadable one is logged as "keine Angabe".
  if (result.httpStatus == kHttpServiceUnavailable) {
    // The service does not know the time itself: asking it twice now gains nothing.
    EndTransfer(true);
    const std::optional<int> retryAfter = RetryAfterSeconds(result.retryAfter);
    const std::string wait = retryAfter ? FormatMessageText(texts::kRetryAfterSeconds, {std::to_string(*retryAfter)})
                                        : std::string(texts::kRetryAfterUnnamed);
    env_.log.WriteLogLine(FormatMessageText(texts::kServiceUnsynchronisedLog, {wait}));
    Finish({.end = SyncEnd::Failed,
            .statusText = texts::kServiceUnsynchronised,
            .serviceUnsynchronised = true,
            .retryAfterSeconds = retryAfter});
    return;
  }
  if (result.bodyCut) {
    // No time reply is that long.
    ProcessReceivedData(texts::kReplyTooLarge, false);
    return;
  }
  // Only a successful reply is the service's, whatever the body of a
  // redirection or an error page says: both go on as replies without marker.
  const std::string data = ReplyData(result);
  // The first reply that passes the checks above only sets the flag and starts a second request,
  // and only the second is evaluated. Exchange times are passed on only when the transfer recorded
  // an arrival.
  if (firstReplyDiscarded_) {
    std::optional<ExchangeTiming> timing;
    if (result.replyArrivedAt != 0) timing = ExchangeTiming{result.requestSentAt, result.replyArrivedAt};
    ProcessReceivedData(data, true, timing);
  } else {
    firstReplyDiscarded_ = true;
    StartTimeRequest();
  }
}

void SyncSession::ProcessReceivedData(const std::string& data, bool dataOk,
                                      const std::optional<ExchangeTiming>& timing) {
  // Ends the transfer before evaluating, so the session is idle when the finished handler runs and
  // that handler may start another run.
  EndTransfer(!dataOk);
  EvaluateTimeReply(data, timing);
}

void SyncSession::EndTransfer(bool failed) {
  // The transfer has ended already: it reported its completion.
  if (failed) env_.display.Beep();
  // Reset so that the next request, a provider-page repeat included, again discards its first
  // reply.
  firstReplyDiscarded_ = false;
  env_.display.EnableSyncButton(true);
  env_.display.SetStatusText(texts::kConnectionEnded);
  requestBusy_ = false;
}

// Returns at once. Cancel only drops the running request, so its later events are ignored rather
// than awaited.
void SyncSession::WaitForEndOfExecution() { env_.transfer.Cancel(); }

void SyncSession::RejectReply(const std::string& data) {
  // The provider word is matched without regard to case and earns one repeat. After that, the
  // status ends in "(Freenet 2)" instead of "(Optionen OK?)".
  if (ContainsNoCase(data, texts::kProviderPageWord) && !freenetRetried_) {
    freenetRetried_ = true;
    StartTimeRequest();
    return;
  }
  env_.display.Beep();
  env_.log.WriteLogLine(texts::kInvalidDataLog);
  Finish({.end = SyncEnd::Failed,
          .statusText = std::string(texts::kInvalidData) +
                        ChooseText(texts::kInvalidDataFreenet, freenetRetried_, texts::kInvalidDataOptions)});
}

void SyncSession::Finish(SyncOutcome outcome) {
  // With no finished handler set, the outcome is dropped.
  if (env_.finished) env_.finished(outcome);
}

void SyncSession::EvaluateTimeReply(const std::string& data, const std::optional<ExchangeTiming>& timing) {
  int operation = kOperationStart;
  try {
    const std::string_view marker = service::kReplyMarker;
    switch (ClassifyReply(data, marker)) {
      case ReplyKind::Empty:
        env_.display.Beep();
        Finish({.end = SyncEnd::Failed, .statusText = texts::kNoData});
        return;
      case ReplyKind::NoMarker:
        RejectReply(data);
        return;
      case ReplyKind::Outdated:
        Finish({.end = SyncEnd::Outdated, .statusText = texts::kSoftwareOutdated});
        return;
      case ReplyKind::Fields:
        break;
    }

    operation = kOperationReadFields;
    const std::optional<DateTime> utc = ReadReplyTime(data, marker.size(), env_.earliestReplyTime);
    if (!utc) {
      RejectReply(data);
      return;
    }
    // Without exchange times the round trip counts as 0, so the round-trip limit never rejects
    // such a reply. Both values are in microseconds: sent at 1,000,000 and arrived at 1,012,000
    // gives 12,000, logged as 12 ms.
    const std::int64_t roundTrip = timing ? timing->replyArrivedAt - timing->requestSentAt : 0;
    if (roundTrip > kMaxRoundTripMicroseconds) {
      // Half of the round trip could be the clock's error: rather none.
      env_.display.Beep();
      env_.log.WriteLogLine(
          FormatMessageText(texts::kReplyTooLateLog, {std::to_string(RoundedMilliseconds(roundTrip))}));
      Finish({.end = SyncEnd::Failed,
              .statusText = texts::kReplyTooLate,
              .roundTripMilliseconds = RoundedMilliseconds(roundTrip)});
      return;
    }
    // The milliseconds field follows the marker and the fixed fields and may be absent.
    const std::optional<int> milliseconds =
        ReplyMilliseconds(data, marker.size() + static_cast<std::size_t>(service::kFieldsLength));
    // Read before the clock is set; it is compared with the time read after setting to tell
    // ClockRight from ClockSet.
    const DateTime before = env_.clock.LocalNow();
    operation = kOperationSetClock;
    // The service's time now: at the reply's arrival, plus what has passed since.
    const std::int64_t sinceArrival = timing ? env_.monotonic.Microseconds() - timing->replyArrivedAt : 0;
    const UtcMilliseconds target =
        ServiceTimeAtArrival(*utc, milliseconds, roundTrip) + RoundedMilliseconds(sinceArrival);
    // Taken before setting, so the offset is the clock's error and not zero. A target of 1,000,734
    // ms against a clock at 1,000,000 gives +734, logged as "Abweichung: +0,734 s".
    const std::int64_t offset = target - env_.clock.UtcNow();
    const ClockSetResult set = env_.clock.SetSystemTimeUtc(target);
    const std::string offsetLine = OffsetLogLine(offset, roundTrip);
    if (!set.ok) {
      // The clock stayed as it was: say so and why, and do not count this
      // as a successful synchronisation.
      const std::string number = std::to_string(set.error);
      // Only the privilege error uses the host's noRight texts. Every other error uses the generic
      // texts, with the error number filled in for %1.
      const bool noRight = set.error == kErrorPrivilegeNotHeld;
      env_.display.Beep();
      env_.log.WriteLogLine(FormatMessageText(noRight ? env_.noRight.logLine : texts::kClockNotSetErrorLog, {number}));
      env_.log.WriteLogLine(offsetLine);
      Finish({.end = SyncEnd::Failed,
              .statusText = FormatMessageText(noRight ? env_.noRight.status : texts::kClockNotSetError, {number}),
              .offsetMilliseconds = offset,
              .roundTripMilliseconds = RoundedMilliseconds(roundTrip),
              .clockError = set.error});
      return;
    }

    operation = kOperationAfterSetting;
    const DateTime after = env_.clock.LocalNow();
    const bool unchanged = after == before;
    if (unchanged) {
      env_.log.WriteLogLine(texts::kClockWasCorrect);
    } else {
      // The correction is logged from the time before setting to the clock read again after
      // setting.
      env_.log.WriteLogLine(texts::kCorrectionFrom + DateTimeText(env_.clock, before) + texts::kCorrectionTo +
                            DateTimeText(env_.clock, env_.clock.LocalNow()));
    }
    env_.log.WriteLogLine(offsetLine);
    Finish({.end = unchanged ? SyncEnd::ClockRight : SyncEnd::ClockSet,
            .statusText = LastSyncText(env_.clock),
            .offsetMilliseconds = offset,
            .roundTripMilliseconds = RoundedMilliseconds(roundTrip)});
  } catch (const std::exception& failure) {
    // Any std::exception from the steps above becomes a report such as "ZETO-Debug: Es kam bei
    // Operation 2025 zu Fehler 6: Überlauf".
    const FailureKind kind = KindOfFailure(failure);
    SyncOutcome outcome{.end = SyncEnd::EvaluationFault};
    outcome.report = texts::kDebugPrefix + std::to_string(operation) + texts::kDebugError +
                     std::to_string(kind.number) + ": " + kind.description;
    Finish(std::move(outcome));
  }
}

}  // namespace zeto::sync
