/*
 * Carries out the discipline's instructions on the real clock. Run calls the discipline's Tick
 * with monotonic seconds and UTC, and hands each instruction to Apply, which writes log lines,
 * passes notices on, steps the clock and sets the rate. While an instruction carries a request,
 * Run waits for the requested clock millisecond and asks that server, feeding the reply or the
 * loss back. With no request left, it stores the state if it changed and returns the wake time.
 * LogPollWithoutStep and OutcomeOfPoll turn a finished poll into log lines and the pipe's answer.
 */
#include "service/discipline_host.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "service/texts.h"
#include "support/text_helpers.h"
#include "sync/clock_offset.h"
#include "sync/sync_session.h"
#include "sync/texts.h"

namespace zeto::svc {

namespace {

// A request aimed at a millisecond sleeps until shortly before it, then
// looks at the clock without sleeping (a sleep may last a whole tick).
constexpr int kSpinMilliseconds = 20;
// A clock this close to the servers' time was right (as the program says when
// the second it shows did not change); further off, it is being slewed.
constexpr double kRightWithinMs = 50;

std::int64_t RoundTripMicroseconds(const clock::PollReport& poll) {
  // A round trip that is not finite is reported as 0 µs instead of being rounded.
  return std::isfinite(poll.roundTripMs) ? std::llround(poll.roundTripMs * 1000) : 0;
}

}  // namespace

DisciplineHost::DisciplineHost(DisciplineHostParts parts, clock::DisciplineSettings settings,
                               std::string_view savedState)
    : parts_(std::move(parts)),
      settings_(std::move(settings)),
      discipline_(settings_, savedState),
      storedState_(savedState) {
  // One flag per server, indexed by its place in serverNames, which is how the discipline numbers
  // its servers.
  failing_.resize(settings_.serverNames.size());
}

std::vector<std::string> DisciplineHost::TrustedNames() const {
  std::vector<std::string> names;
  for (const int server : discipline_.TrustedServers())
    names.push_back(settings_.serverNames[static_cast<std::size_t>(server)]);
  return names;
}

void DisciplineHost::PollNow() { discipline_.PollNow(NowSeconds()); }

double DisciplineHost::Run() {
  for (;;) {
    // On stop no further request is sent; the wake time one second ahead returns control at once.
    if (parts_.stopping()) return NowSeconds() + 1;
    const clock::Instruction next = discipline_.Tick(NowSeconds(), parts_.clock.UtcNow());
    Apply(next);
    if (!next.request) {
      const std::string state = discipline_.SavedState();
      // storedState_ starts as the state loaded, so a state that never changed is never written.
      if (state != storedState_ && parts_.store) {
        parts_.store(state);
        storedState_ = state;
      }
      return next.wakeAtMonoSeconds;
    }
    // A negative millisecond means the request is aimed at no moment and goes out at once.
    if (next.request->sendAtClockMillisecond >= 0) WaitForClockMillisecond(next.request->sendAtClockMillisecond);
    Ask(next.request->server);
  }
}

void DisciplineHost::Apply(const clock::Instruction& instruction) {
  for (const std::string& line : instruction.logLines) parts_.log.WriteLogLine(line);
  if (parts_.notice) {
    for (const clock::Notice& notice : instruction.notices) parts_.notice(notice);
  }
  // A new poll number means a poll finished. Its report is kept and the previous step error is
  // cleared. The failure record gathered during it becomes the finished poll's, and a fresh record
  // starts for the next poll.
  if (discipline_.LastPoll().number != lastPollNumber_) {
    lastPoll_ = discipline_.LastPoll();
    lastPollNumber_ = lastPoll_.number;
    stepError_ = 0;
    last_ = std::exchange(current_, {});
  }
  if (instruction.stepMs != 0) {
    const DateTime before = parts_.clock.LocalNow();
    const ClockSetResult set = parts_.clock.SetSystemTimeUtc(parts_.clock.UtcNow() + instruction.stepMs);
    if (set.ok) {
      // As the program writes it after setting the clock.
      parts_.log.WriteLogLine(sync::texts::kCorrectionFrom + DateTimeText(parts_.clock, before) +
                              sync::texts::kCorrectionTo + DateTimeText(parts_.clock, parts_.clock.LocalNow()));
      parts_.log.WriteLogLine(sync::OffsetLogLine(instruction.stepMs, RoundTripMicroseconds(lastPoll_)));
    } else {
      stepError_ = set.error;
      parts_.log.WriteLogLine(FormatMessageText(
          set.error == sync::kErrorPrivilegeNotHeld ? texts::kClockNotSetNoRightLog : sync::texts::kClockNotSetErrorLog,
          {std::to_string(set.error)}));
      // The discipline counted the step as made: it starts again from what
      // it learned, with the clock as it is.
      discipline_ = clock::Discipline(settings_, discipline_.SavedState());
      lastPollNumber_ = 0;
    }
  }
  // The system is told only when the rate differs from the last one set; ratePpm_ starts empty, so
  // the first instruction always sets it. A refused rate still counts as set, so it is not retried
  // until it changes. The refusal is logged only once per host.
  if (parts_.rate != nullptr && (!ratePpm_ || *ratePpm_ != instruction.slewPpm)) {
    ratePpm_ = instruction.slewPpm;
    if (!parts_.rate->SetRatePpm(instruction.slewPpm) && !std::exchange(rateRefusedLogged_, true)) {
      parts_.log.WriteLogLine(texts::kLogRateRefused);
    }
  }
}

void DisciplineHost::WaitForClockMillisecond(int millisecond) {
  bool close = false;
  for (;;) {
    if (parts_.stopping()) return;
    // The double modulo keeps the result in 0..999 even for a negative UTC value: -1 gives (-1 +
    // 1000) % 1000 = 999.
    const int now = static_cast<int>(((parts_.clock.UtcNow() % 1000) + 1000) % 1000);
    // Example: aiming at 100 with the clock at 950 gives (100 - 950 + 1000) % 1000 = 150 ms ahead,
    // so it sleeps 130 ms, then yields in a loop.
    const int ahead = (millisecond - now + 1000) % 1000;
    // A coarse clock may skip the very millisecond: once close, just past it is as good.
    if (ahead == 0 || (close && ahead > 500)) return;
    if (ahead <= kSpinMilliseconds) {
      close = true;
      parts_.sleep(std::chrono::milliseconds(0));
    } else {
      parts_.sleep(std::chrono::milliseconds(ahead - kSpinMilliseconds));
    }
  }
}

void DisciplineHost::Ask(int server) {
  const ProbeAnswer answer = parts_.ask(server);
  const std::string& name = settings_.serverNames[static_cast<std::size_t>(server)];
  // Any answer other than a time counts as a loss. Only a server's first failure in a row is
  // logged, until it answers again.
  if (answer.kind != ProbeAnswer::Kind::Time) {
    if (!failing_[static_cast<std::size_t>(server)]) {
      failing_[static_cast<std::size_t>(server)] = true;
      parts_.log.WriteLogLine(FormatMessageText(
          answer.kind == ProbeAnswer::Kind::Unsynchronised ? texts::kLogServerUnsynchronised : texts::kLogServerFailed,
          {name, answer.why}));
    }
    if (answer.kind == ProbeAnswer::Kind::Unsynchronised) {
      current_.unsynchronised = true;
      if (answer.retryAfterSeconds) {
        // Of several 503s, the longest wait asked for is kept.
        current_.retryAfterSeconds = std::max(current_.retryAfterSeconds.value_or(0), *answer.retryAfterSeconds);
      }
    } else {
      current_.otherFailure = true;
    }
    discipline_.OnLost(server, NowSeconds());
    return;
  }
  if (failing_[static_cast<std::size_t>(server)]) {
    failing_[static_cast<std::size_t>(server)] = false;
    parts_.log.WriteLogLine(FormatMessageText(texts::kLogServerAnswersAgain, {name}));
  }
  // An answer also sets otherFailure, so a poll is reported as unsynchronised only when every
  // request got a 503.
  current_.otherFailure = true;
  const ProbeOffset offset = OffsetOf(answer, parts_.clock, parts_.monotonic);
  clock::Reply reply;
  reply.server = server;
  // The reply is placed at the midpoint of the request, in monotonic seconds.
  reply.atMonoSeconds = static_cast<double>(offset.middleMicroseconds) / 1e6;
  reply.clockUtcMs = std::llround(offset.clockAtMiddleMs);
  reply.offsetMs = offset.offsetMs;
  reply.roundTripMs = offset.roundTripMs;
  reply.milliseconds = answer.milliseconds;
  discipline_.OnReply(reply);
}

void LogPollWithoutStep(const clock::PollReport& poll, LogFile& log) {
  // A poll that was not followed writes nothing here, and neither does a step, which Apply logs
  // itself.
  if (!poll.followed || poll.stepMs != 0) return;
  // Example: an offset of 30 ms logs the clock as correct, and one of 80 ms logs slewing.
  log.WriteLogLine(std::abs(poll.offsetMs) < kRightWithinMs ? sync::texts::kClockWasCorrect : texts::kLogSlewing);
  log.WriteLogLine(sync::OffsetLogLine(std::llround(poll.offsetMs), RoundTripMicroseconds(poll)));
}

Outcome OutcomeOfPoll(const clock::PollReport& poll, const PollFailure& failure, unsigned long stepError,
                      Clock& clock) {
  Outcome outcome;
  outcome.kind = OutcomeKind::Failed;
  // A refused step comes before any other outcome; the offset reported is the step that was
  // wanted.
  if (stepError != 0) {
    const std::string number = std::to_string(stepError);
    outcome.statusText = FormatMessageText(
        stepError == sync::kErrorPrivilegeNotHeld ? texts::kClockNotSetNoRight : sync::texts::kClockNotSetError,
        {number});
    outcome.clockError = stepError;
    outcome.offsetMilliseconds = poll.stepMs;
    return outcome;
  }
  if (!poll.answered) {
    outcome.statusText = sync::texts::kNoConnection;
    // The unsynchronised text, with the wait asked for, is given only when no request failed any
    // other way.
    if (failure.unsynchronised && !failure.otherFailure) {
      outcome.statusText = sync::texts::kServiceUnsynchronised;
      outcome.serviceUnsynchronised = true;
      outcome.retryAfterSeconds = failure.retryAfterSeconds;
    }
    return outcome;
  }
  if (!poll.followed) {
    outcome.statusText = texts::kNoAgreement;
    return outcome;
  }
  // A step reports Success with the step made; otherwise ClockRight with the measured offset,
  // rounded.
  outcome.kind = poll.stepMs != 0 ? OutcomeKind::Success : OutcomeKind::ClockRight;
  outcome.statusText = sync::LastSyncText(clock);
  outcome.offsetMilliseconds = poll.stepMs != 0 ? poll.stepMs : std::llround(poll.offsetMs);
  // Rounded from microseconds to milliseconds, e.g. 12 600 µs gives 13 ms.
  outcome.roundTripMilliseconds = std::llround(static_cast<double>(RoundTripMicroseconds(poll)) / 1000);
  return outcome;
}

}  // namespace zeto::svc
