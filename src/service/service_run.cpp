/*
 * Runs one synchronisation inside the service by building a SyncSession whose status display
 * forwards each text to the pipe's clients. It then pumps this thread's events in 250 ms slices
 * until the session's end callback fires, the service is stopping, or the request timeout passes.
 * The session's outcome is then converted to the pipe's form.
 */
#include "service/service_run.h"

#include <optional>

#include "service/texts.h"
#include "sync/texts.h"
#include "sync/time_server.h"

namespace zeto::svc {

namespace {

// The service's status line is its clients': each text goes to them. No one
// hears a beep, and there is no button.
class PublishedStatus final : public StatusDisplay {
 public:
  // publish_ is held by reference, so the function passed in must outlive this object;
  // environment.publish does, for the whole of RunServiceSynchronisation.
  explicit PublishedStatus(const std::function<void(const std::string&)>& publish) : publish_(publish) {}
  void SetStatusText(const std::string& text) override {
    lastStatus = text;
    publish_(text);
  }
  void Beep() override {}
  void EnableSyncButton(bool) override {}

  // Kept so a run cut short by stopping or by the timeout can still return the last text its
  // clients saw.
  std::string lastStatus;

 private:
  const std::function<void(const std::string&)>& publish_;
};

// Integer division truncates: 1,999,999 microseconds give 1 second.
Seconds SecondsOf(MonotonicClock& monotonic) { return monotonic.Microseconds() / 1'000'000; }

}  // namespace

sync::ProxySettings ProxySettingsOf(const MachineSettings& settings) {
  return {settings.UseProxy(), settings.proxyName, settings.proxyPort,
          settings.UseLogin(), settings.loginName, settings.password};
}

// The kind starts as Failed; only ClockSet, ClockRight and Outdated change it. EvaluationFault
// stays Failed but carries the report as its text.
Outcome PipeOutcomeOf(const sync::SyncOutcome& outcome) {
  Outcome pipe{.kind = OutcomeKind::Failed,
               .statusText = outcome.statusText,
               .offsetMilliseconds = outcome.offsetMilliseconds,
               .roundTripMilliseconds = outcome.roundTripMilliseconds,
               .clockError = outcome.clockError};
  switch (outcome.end) {
    case sync::SyncEnd::ClockSet:
      pipe.kind = OutcomeKind::Success;
      break;
    case sync::SyncEnd::ClockRight:
      pipe.kind = OutcomeKind::ClockRight;
      break;
    case sync::SyncEnd::Outdated:
      pipe.kind = OutcomeKind::Outdated;
      break;
    case sync::SyncEnd::EvaluationFault:
      // The report's first paragraph is what an administrator needs.
      pipe.statusText = outcome.report;
      break;
    case sync::SyncEnd::Failed:
      break;
  }
  return pipe;
}

Outcome RunServiceSynchronisation(const MachineSettings& settings, ServiceRunEnvironment& environment) {
  PublishedStatus status(environment.publish);
  std::optional<sync::SyncOutcome> ended;
  // The request-start callback resets this, so the timeout counts from the latest request, not
  // from the session's start.
  Seconds requestStarted = 0;  // as each request starts
  sync::SyncSession session(sync::SyncEnvironment{environment.transfer,
                                                  status,
                                                  environment.clock,
                                                  environment.monotonic,
                                                  environment.log,
                                                  [&settings] { return ProxySettingsOf(settings); },
                                                  environment.findInternetAddress,
                                                  [&] { requestStarted = SecondsOf(environment.monotonic); },
                                                  [] {},
                                                  [&](const sync::SyncOutcome& outcome) { ended = outcome; },
                                                  sync::ParseTimeServer(settings.timeServer),
                                                  environment.earliestReplyTime,
                                                  {texts::kClockNotSetNoRight, texts::kClockNotSetNoRightLog}});

  session.StartTimeRequest();
  // ended is set only by the session's end callback, which runs from inside runEvents.
  while (!ended) {
    if (environment.stopping()) {
      session.WaitForEndOfExecution();
      return {.kind = OutcomeKind::Failed, .statusText = status.lastStatus};
    }
    if (SecondsOf(environment.monotonic) - requestStarted >= kRequestTimeoutSeconds) {
      session.WaitForEndOfExecution();
      status.SetStatusText(sync::texts::kNoConnection);
      return {.kind = OutcomeKind::Failed, .statusText = status.lastStatus};
    }
    environment.runEvents(std::chrono::milliseconds(250));
  }
  // The full report goes to the log; the pipe's outcome carries it as its status text.
  if (ended->end == sync::SyncEnd::EvaluationFault) environment.log.WriteLogLine(ended->report);
  const Outcome outcome = PipeOutcomeOf(*ended);
  // Published once more, so the clients' last status is the outcome's text.
  status.SetStatusText(outcome.statusText);
  return outcome;
}

}  // namespace zeto::svc
