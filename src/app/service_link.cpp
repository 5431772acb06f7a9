/*
 * Drives a synchronisation through the service as a three-phase machine. Synchronise starts it,
 * Attempt tries the pipe, and Tick retries each second while Waiting and watches the service while
 * Streaming. OnMessage or OnServiceLost then end or restart it. The sync button stays disabled
 * from UseService until the phase returns to Idle, and every way back to Idle re-enables it.
 * Whenever the service is not to be used, or the program may set the clock, the work goes to
 * synchroniseLocally.
 */
#include "app/service_link.h"

#include "app/texts.h"
#include "sync/clock_offset.h"

namespace zeto::app {

sync::SyncOutcome SyncOutcomeOf(const svc::Outcome& outcome) {
  // The end starts as Failed, so both None and Failed keep that end.
  sync::SyncOutcome result{.end = sync::SyncEnd::Failed,
                           .statusText = outcome.statusText,
                           .offsetMilliseconds = outcome.offsetMilliseconds,
                           .roundTripMilliseconds = outcome.roundTripMilliseconds,
                           .clockError = outcome.clockError,
                           .serviceUnsynchronised = outcome.serviceUnsynchronised,
                           .retryAfterSeconds = outcome.retryAfterSeconds};
  switch (outcome.kind) {
    case svc::OutcomeKind::Success:
      result.end = sync::SyncEnd::ClockSet;
      break;
    case svc::OutcomeKind::ClockRight:
      result.end = sync::SyncEnd::ClockRight;
      break;
    case svc::OutcomeKind::Outdated:
      result.end = sync::SyncEnd::Outdated;
      break;
    case svc::OutcomeKind::Failed:
    case svc::OutcomeKind::None:
      break;
  }
  return result;
}

void ServiceLink::Synchronise(bool automatic) {
  // A second request while waiting or streaming is dropped.
  if (phase_ != Phase::Idle) return;
  if (!UseService(automatic)) env_.synchroniseLocally();
}

bool ServiceLink::UseService(bool automatic) {
  if (env_.registration() != ServiceRegistration::Enabled) return false;
  env_.display.EnableSyncButton(false);
  phase_ = Phase::Waiting;
  automatic_ = automatic;
  impostorSeen_ = false;
  waitShown_ = false;
  waitUntil_ = NowMicroseconds() + WaitMicroseconds();
  Attempt();
  // Idle here means Attempt found that the program may set the clock, so the caller runs the local
  // synchronisation.
  return phase_ != Phase::Idle;
}

void ServiceLink::Attempt() {
  const PipeAttempt attempt = env_.requestFromService();
  if (attempt == PipeAttempt::Sent) {
    phase_ = Phase::Streaming;
    return;
  }
  // The impostor text replaces the waiting text for the rest of this synchronisation.
  if (attempt == PipeAttempt::Impostor && !impostorSeen_) {
    impostorSeen_ = true;
    env_.log.WriteLogLine(texts::kLogServiceImpostor);
    env_.display.SetStatusText(texts::kServiceImpostor);
  }
  // A program with the right to set the clock does not wait.
  if (env_.maySetClock()) {
    phase_ = Phase::Idle;
    env_.display.EnableSyncButton(true);
    return;
  }
  // Said once: what the status line says about the wait stays until it ends.
  if (!impostorSeen_ && !waitShown_) env_.display.SetStatusText(texts::kServiceWaiting);
  // This is set even after the impostor text, so the waiting text never overwrites it.
  waitShown_ = true;
}

void ServiceLink::Tick() {
  if (phase_ == Phase::Streaming && env_.serviceStopping()) {
    OnServiceLost();
    return;
  }
  if (phase_ != Phase::Waiting) return;
  // The service was disabled or removed during the wait, so the program stops waiting and sets the
  // clock locally.
  if (env_.registration() != ServiceRegistration::Enabled) {
    LocalAfterAll();
    return;
  }
  // With the command wait of 10 s the deadline lies 10,000,000 µs ahead, which gives about ten
  // attempts at one tick a second.
  if (NowMicroseconds() >= waitUntil_) {
    GiveUp();
    return;
  }
  Attempt();
  if (phase_ == Phase::Idle) env_.synchroniseLocally();
}

void ServiceLink::LocalAfterAll() {
  phase_ = Phase::Idle;
  env_.display.EnableSyncButton(true);
  env_.synchroniseLocally();
}

void ServiceLink::GiveUp() {
  phase_ = Phase::Idle;
  env_.display.EnableSyncButton(true);
  env_.display.Beep();
  env_.log.WriteLogLine(texts::kLogServiceUnreachable);
  env_.showOutcome({.end = sync::SyncEnd::Failed, .statusText = texts::kServiceUnreachable});
}

void ServiceLink::OnMessage(const svc::Message& message) {
  if (phase_ != Phase::Streaming) return;
  if (message.kind == svc::MessageKind::Status) {
    env_.display.SetStatusText(message.payload);
    return;
  }
  const auto outcome = svc::OutcomeOf(message);
  // A message that is neither a status nor an outcome leaves the phase Streaming.
  if (!outcome) return;
  phase_ = Phase::Idle;
  env_.display.EnableSyncButton(true);
  const sync::SyncOutcome result = SyncOutcomeOf(*outcome);
  env_.log.WriteLogLine(texts::kLogSyncByService);
  if (result.offsetMilliseconds) {
    // The round trip is multiplied by 1000, with 0 when it is missing: 42 ms gives 42000.
    env_.log.WriteLogLine(
        sync::OffsetLogLine(*result.offsetMilliseconds, result.roundTripMilliseconds.value_or(0) * 1000));
  }
  if (result.end == sync::SyncEnd::Failed) env_.display.Beep();
  env_.showOutcome(result);
}

void ServiceLink::OnServiceLost() {
  if (phase_ != Phase::Streaming) return;
  env_.log.WriteLogLine(texts::kLogServiceStopped);
  // Said at once; then as at the start of a synchronisation: the program
  // sets the clock itself only where it may, and otherwise waits for the
  // service to come back.
  if (env_.registration() != ServiceRegistration::Enabled || env_.maySetClock()) {
    env_.display.SetStatusText(texts::kServiceNotAnswering);
    LocalAfterAll();
    return;
  }
  env_.display.SetStatusText(texts::kServiceStopped);
  phase_ = Phase::Waiting;
  impostorSeen_ = false;
  // Setting this to true keeps the waiting text from replacing the stopped text. automatic_ stays
  // as it was, so the new wait has the length of the original request, and the button stays
  // disabled.
  waitShown_ = true;
  waitUntil_ = NowMicroseconds() + WaitMicroseconds();
}

std::int64_t ServiceLink::WaitMicroseconds() const {
  // 300 s gives 300,000,000 and 10 s gives 10,000,000.
  return std::chrono::duration_cast<std::chrono::microseconds>(automatic_ ? kAutomaticServiceWait : kCommandServiceWait)
      .count();
}

}  // namespace zeto::app
