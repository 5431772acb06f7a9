/*
 * ClockKeeper runs the service's clock polls. In measure-only mode it asks every server itself and
 * only logs the offsets; otherwise it hands polling to a DisciplineHost, rebuilt when the server
 * names or the interval change, and reports each new poll of that host. Nothing is polled by
 * RunIfDue until Start or PollNow sets started_; RunIfDue is meant to be called again and again
 * and also watches for long silence and writes the daily summary. Failures and silence raise one
 * event each until a poll succeeds.
 */
#include "service/clock_keeper.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "service/server_list.h"
#include "service/texts.h"
#include "support/text_helpers.h"
#include "sync/clock_offset.h"
#include "sync/texts.h"
#include "sync/time_service.h"

namespace zeto::svc {

namespace {

// The servers as the log names them: the built-in host for an empty setting.
std::vector<std::string> ServerNames(const MachineSettings& settings) {
  std::vector<std::string> names = SplitTimeServerList(settings.timeServer);
  for (std::string& name : names) {
    // An empty entry in the list stands for the built-in host.
    if (name.empty()) name = zeto::service::kDefaultHost;
  }
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  // {"a", "b"} gives "a; b".
  for (const std::string& name : names) text += (text.empty() ? "" : "; ") + name;
  return text;
}

// An interval of 6 hours gives 21600 seconds.
double IntervalSeconds(const MachineSettings& settings) { return settings.schedule.intervalHours * 3600.0; }

constexpr double kDaySeconds = 24 * 3600;

}  // namespace

ClockKeeper::ClockKeeper(ClockKeeperParts parts) : parts_(std::move(parts)) {
  // Both timers run from construction, so silence is counted from the service's start.
  lastSuccessSeconds_ = NowSeconds();
  dayStartSeconds_ = NowSeconds();
}

ClockKeeper::~ClockKeeper() { Stop(); }

void ClockKeeper::Stop() {
  if (parts_.rate != nullptr) parts_.rate->Release();
}

void ClockKeeper::Start() {
  started_ = true;
  // Waking now makes the next RunIfDue poll at once.
  wakeAtSeconds_ = NowSeconds();
  if (host_) host_->PollNow();
}

void ClockKeeper::Resumed() {
  // The network comes back after the computer: the service starts the
  // keeper again once it is there, with a poll.
  started_ = false;
}

bool ClockKeeper::Due() const { return started_ && NowSeconds() >= wakeAtSeconds_; }

void ClockKeeper::RunIfDue() {
  // Runs on every call, even before the start, with the settings read at the last poll.
  Watch();
  if (!Due()) return;
  settings_ = parts_.readSettings();
  if (parts_.measureOnly) {
    lastOutcome_ = Measure(settings_);
    ++pollsFinished_;
    ReportOutcome(lastOutcome_);
    // Measure-only mode waits one interval; the discipline host chooses its own wake time.
    wakeAtSeconds_ = NowSeconds() + IntervalSeconds(settings_);
    return;
  }
  UpdateHost(settings_);
  // UpdateHost has made a host if there was none.
  wakeAtSeconds_ = host_->Run();
  NotePoll(false);
}

Outcome ClockKeeper::PollNow() {
  started_ = true;
  settings_ = parts_.readSettings();
  if (parts_.measureOnly) {
    lastOutcome_ = Measure(settings_);
    ++pollsFinished_;
    ReportOutcome(lastOutcome_);
    return lastOutcome_;
  }
  UpdateHost(settings_);
  host_->PollNow();
  wakeAtSeconds_ = host_->Run();
  NotePoll(true);
  // Without a new poll (the day's requests are spent) the last one answers.
  return OutcomeOfPoll(host_->LastPoll(), host_->LastPollFailure(), host_->StepError(), parts_.clock);
}

void ClockKeeper::NotePoll(bool requested) {
  const clock::PollReport& poll = host_->LastPoll();
  // An unchanged poll number means the host made no new poll, so nothing is counted or reported
  // twice.
  if (poll.number == hostPolls_) return;
  hostPolls_ = poll.number;
  ++pollsFinished_;
  lastOutcome_ = OutcomeOfPoll(poll, host_->LastPollFailure(), host_->StepError(), parts_.clock);
  ReportOutcome(lastOutcome_);
  // Feeds the daily summary: offsets of -250 and 120 ms leave 250.
  if (poll.followed) largestOffsetMs_ = std::max(largestOffsetMs_, std::abs(poll.offsetMs));
  // The first poll after the start says how the clock was found, as a
  // synchronisation does, and so does each a client asked for; the others
  // only when they step.
  if (requested || !firstPollLogged_) LogPollWithoutStep(poll, parts_.log);
  firstPollLogged_ = true;
}

void ClockKeeper::UpdateHost(const MachineSettings& settings) {
  std::vector<std::string> names = ServerNames(settings);
  const double longest = IntervalSeconds(settings);
  // Unchanged names and interval keep the running host and its state.
  if (host_ && host_->Settings().serverNames == names && host_->Settings().longestPollSeconds == longest) return;
  // A new host starts from the old host's saved state, or from the stored state when there is no
  // host yet.
  const std::string saved = host_ ? host_->SavedState() : parts_.loadState();
  parts_.log.WriteLogLine(FormatMessageText(texts::kLogDisciplineStarted, {Joined(names)}));
  clock::DisciplineSettings discipline;
  discipline.serverNames = names;
  discipline.longestPollSeconds = longest;
  discipline.buildDateUtcMs = parts_.buildDateUtcMs;
  discipline.machineId = parts_.machineId;
  DisciplineHostParts hostParts{parts_.clock,
                                parts_.rate,
                                parts_.monotonic,
                                parts_.log,
                                [this, names](int server) {
                                  // Every server request counts for today; the copied names keep
                                  // `server` matching the host's list, while settings_ is read at
                                  // call time.
                                  ++requestsToday_;
                                  return parts_.ask(names[static_cast<std::size_t>(server)], settings_);
                                },
                                parts_.sleep,
                                parts_.stopping,
                                parts_.storeState,
                                [this](const clock::Notice& notice) { ReportNotice(notice); }};
  host_ = std::make_unique<DisciplineHost>(std::move(hostParts), std::move(discipline), saved);
  // Resetting lets the new host's first poll count as new.
  hostPolls_ = 0;
}

void ClockKeeper::ReportNotice(const clock::Notice& notice) {
  const std::vector<std::string>& names = host_->Settings().serverNames;
  switch (notice.kind) {
    case clock::Notice::Kind::Stepped:
      Report(ClockSteppedEvent(std::llround(notice.ms), host_->TrustedNames()));
      break;
    case clock::Notice::Kind::ServerDropped:
      Report(ServerDroppedEvent(names[static_cast<std::size_t>(notice.server)], notice.ms));
      break;
    case clock::Notice::Kind::JumpRefused:
      Report(JumpRefusedEvent(names, notice.ms));
      break;
    case clock::Notice::Kind::NoMajority:
      Report(NoMajorityEvent(notice.count, static_cast<int>(names.size())));
      break;
  }
}

void ClockKeeper::ReportOutcome(const Outcome& outcome) {
  if (ClockIsRight(outcome)) {
    // Clearing both flags lets the next failure or silence be reported again.
    failureReported_ = false;
    silenceReported_ = false;
    lastSuccessSeconds_ = NowSeconds();
    return;
  }
  // One event for a run of failed polls: the discipline may poll every quarter of an hour.
  if (!std::exchange(failureReported_, true)) Report(SyncFailedEvent(outcome.statusText));
}

void ClockKeeper::Watch() {
  const double now = NowSeconds();
  const MachineSettings& settings = settings_;
  // With a 6-hour interval, 12 hours without a success raise one event.
  if (!silenceReported_ && now - lastSuccessSeconds_ >= 2 * IntervalSeconds(settings)) {
    silenceReported_ = true;
    Report(NoRecentSyncEvent(std::llround(now - lastSuccessSeconds_), settings.schedule.intervalHours));
  }
  // Every 24 hours the counters start again; the summary itself is sent only in discipline mode
  // with a host.
  if (now - dayStartSeconds_ < kDaySeconds) return;
  if (host_ && !parts_.measureOnly)
    Report(DailySummaryEvent(largestOffsetMs_, host_->RateCorrectionPpm(), requestsToday_));
  dayStartSeconds_ = now;
  largestOffsetMs_ = 0;
  requestsToday_ = 0;
}

Outcome ClockKeeper::Measure(const MachineSettings& settings) {
  Outcome outcome;
  outcome.kind = OutcomeKind::Failed;
  // Stays so when stopping or when no server answers with a time.
  outcome.statusText = sync::texts::kNoConnection;
  // Every server is asked and logged; the outcome comes from the first one that answered.
  for (const std::string& name : ServerNames(settings)) {
    if (parts_.stopping()) break;
    const ProbeAnswer answer = parts_.ask(name, settings);
    if (answer.kind != ProbeAnswer::Kind::Time) {
      parts_.log.WriteLogLine(FormatMessageText(texts::kLogServerFailed, {name, answer.why}));
      continue;
    }
    const ProbeOffset offset = OffsetOf(answer, parts_.clock, parts_.monotonic);
    // A reply in whole seconds was written somewhere in its second: its middle is the best guess.
    const std::int64_t offsetMs = std::llround(offset.offsetMs + (answer.milliseconds ? 0 : 500));
    const std::string line = sync::OffsetLogLine(offsetMs, std::llround(offset.roundTripMs * 1000));
    parts_.log.WriteLogLine(FormatMessageText(texts::kLogMeasured, {name, line}));
    if (outcome.kind == OutcomeKind::Failed) {
      outcome.kind = OutcomeKind::ClockRight;
      outcome.statusText = FormatMessageText(texts::kMeasuredOnly, {line});
      outcome.offsetMilliseconds = offsetMs;
      outcome.roundTripMilliseconds = std::llround(offset.roundTripMs);
    }
  }
  return outcome;
}

}  // namespace zeto::svc
