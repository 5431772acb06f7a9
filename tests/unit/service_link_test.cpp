/*
 * Tests ServiceLink, which hands a synchronisation to the service over its pipe, waits for a late
 * or restarting service, or lets the program set the clock itself, and turns the service's
 * messages into the program's outcomes. LinkFixture wires the link to fakes and to lambdas that
 * count pipe attempts and local runs and record each shown outcome. Time moves only through
 * Seconds, which advances the fake monotonic clock and calls Tick once per second, so every wait,
 * retry and give-up in these tests is driven by ticks.
 */
#include "app/service_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "fakes.h"

namespace zeto::app {
namespace {

using ::testing::ElementsAre;

// One second in the fake monotonic clock's units, one million per second.
constexpr std::int64_t kSecond = 1'000'000;

// The link is declared last because its references and lambdas use the members above it, and
// members are initialised in declaration order.
struct LinkFixture {
  testing::FakeUi ui;
  testing::FakeFileSystem files;
  LogFile log{files, "C:\\ZETO\\"};
  testing::FakeMonotonicClock monotonic;
  ServiceRegistration registration = ServiceRegistration::Enabled;
  bool maySetClock = false;
  // Each pipe attempt takes the next entry; once the deque is empty every attempt is Missing.
  std::deque<PipeAttempt> attempts;  // then Missing
  int pipeAttempts = 0;
  int localRuns = 0;
  bool serviceStopping = false;
  std::vector<sync::SyncOutcome> shown;
  // The dependencies in order: UI, log, monotonic clock, registration query, clock-setting right,
  // local run, pipe attempt, service-stopping query and the shower of outcomes.
  ServiceLink link{{ui, log, monotonic, [this] { return registration; }, [this] { return maySetClock; },
                    [this] { ++localRuns; },
                    [this] {
                      // Counted before the deque is read, so Missing attempts count too and the
                      // tests can tell how often the pipe was tried.
                      ++pipeAttempts;
                      if (attempts.empty()) return PipeAttempt::Missing;
                      const PipeAttempt next = attempts.front();
                      attempts.pop_front();
                      return next;
                    },
                    [this] { return serviceStopping; },
                    [this](const sync::SyncOutcome& outcome) {
                      shown.push_back(outcome);
                      // Mirrors the outcome's status text into the UI, so LastStatus shows what
                      // the outcome said.
                      ui.SetStatusText(outcome.statusText);
                    }}};

  // Seconds pass, one tick each.
  void Seconds(int count) {
    for (int i = 0; i < count; ++i) {
      monotonic.now += kSecond;
      link.Tick();
    }
  }
  std::vector<std::string> LogLines() const { return files.Lines(log.Path()); }
};

// A service that is missing or disabled means a local run with no pipe attempt; an enabled one
// gets exactly one attempt. If that attempt fails, a program with the right runs locally and any
// other waits.
TEST(ServiceLink, WhoSetsTheClockFollowsWhatWindowsSaysAboutTheService) {
  const struct {
    ServiceRegistration registration;
    bool maySetClock;
    PipeAttempt attempt;
    int pipeAttempts;
    int localRuns;
    bool waits;
  } cases[] = {
      {ServiceRegistration::Missing, false, PipeAttempt::Sent, 0, 1, false},
      {ServiceRegistration::Disabled, false, PipeAttempt::Sent, 0, 1, false},
      {ServiceRegistration::Enabled, false, PipeAttempt::Sent, 1, 0, false},
      {ServiceRegistration::Enabled, true, PipeAttempt::Sent, 1, 0, false},  // the service still does it
      {ServiceRegistration::Enabled, false, PipeAttempt::Missing, 1, 0, true},
      {ServiceRegistration::Enabled, false, PipeAttempt::Busy, 1, 0, true},
      {ServiceRegistration::Enabled, true, PipeAttempt::Missing, 1, 1, false},
      {ServiceRegistration::Enabled, true, PipeAttempt::Busy, 1, 1, false},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    f.registration = c.registration;
    f.maySetClock = c.maySetClock;
    f.attempts = {c.attempt};
    f.link.Synchronise(false);
    EXPECT_EQ(f.pipeAttempts, c.pipeAttempts);
    EXPECT_EQ(f.localRuns, c.localRuns);
    EXPECT_EQ(f.link.Waiting(), c.waits);
    // The button must stay enabled only where the fake local run happened, since that fake does
    // not disable it; in every other case Synchronise must disable it.
    EXPECT_EQ(f.ui.syncButtonEnabled, c.localRuns == 1);  // the local run disables it itself
    if (c.waits) {
      EXPECT_EQ(f.ui.LastStatus(), "Warte auf ZETO-Dienst ...");
    }
  }
}

TEST(ServiceLink, WaitsForALateServiceWithoutEverSettingTheClockItself) {
  // At logon: the delayed service comes two minutes after the program.
  LinkFixture f;
  // An automatic synchronisation: after 119 ticks there were 120 attempts, one from Synchronise
  // plus one per tick.
  f.link.Synchronise(true);
  f.Seconds(119);
  EXPECT_TRUE(f.link.Waiting());
  EXPECT_EQ(f.pipeAttempts, 120);
  // The 121st attempt, on the next tick, reaches the service and ends the wait.
  f.attempts = {PipeAttempt::Sent};
  f.Seconds(1);
  EXPECT_TRUE(f.link.Busy());
  EXPECT_FALSE(f.link.Waiting());
  f.link.OnMessage(svc::StatusMessage("Starte Anfrage"));
  EXPECT_EQ(f.ui.LastStatus(), "Starte Anfrage");
  f.link.OnMessage(svc::OutcomeMessage({.kind = svc::OutcomeKind::Success,
                                        .statusText = "Letzter Abgleich am 13.12.2026 um 14:03:59",
                                        .offsetMilliseconds = 734,
                                        .roundTripMilliseconds = 12}));
  EXPECT_FALSE(f.link.Busy());
  EXPECT_TRUE(f.ui.syncButtonEnabled);
  EXPECT_EQ(f.localRuns, 0);
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0].end, sync::SyncEnd::ClockSet);
  // The offset of 734 ms is logged as +0,734 s with a decimal comma.
  EXPECT_THAT(f.LogLines(), ElementsAre("Abgleich durch ZETO-Dienst.", "Abweichung: +0,734 s (Laufzeit 12 ms)"));
  // The next synchronisation asks again.
  f.link.Synchronise(false);
  // 122: a new synchronisation tries the pipe again at once rather than reusing the earlier
  // connection.
  EXPECT_EQ(f.pipeAttempts, 122);
}

// A manual wait ends after 10 seconds and an automatic one after 300. At the last tick the link
// beeps once, shows Failed and logs one line, and never runs locally, since the fixture's program
// lacks the right.
TEST(ServiceLink, GivesUpAfterItsWaitAndSaysSo) {
  const struct {
    bool automatic;
    int seconds;
  } cases[] = {{false, 10}, {true, 300}};
  for (const auto& c : cases) {
    LinkFixture f;
    f.link.Synchronise(c.automatic);
    f.Seconds(c.seconds - 1);
    EXPECT_TRUE(f.link.Waiting()) << c.seconds;
    f.Seconds(1);
    EXPECT_FALSE(f.link.Busy()) << c.seconds;
    EXPECT_EQ(f.localRuns, 0);
    EXPECT_TRUE(f.ui.syncButtonEnabled);
    EXPECT_EQ(f.ui.beeps, 1);
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_EQ(f.shown[0], (sync::SyncOutcome{.end = sync::SyncEnd::Failed,
                                             .statusText = "ZETO-Dienst nicht erreichbar - Uhr nicht gestellt"}));
    EXPECT_THAT(f.LogLines(), ElementsAre("ZETO-Dienst nicht erreichbar, die Uhr wurde nicht gestellt."));
  }
}

// The registration is asked again on a tick, so a service disabled during the wait leads to a
// local run.
TEST(ServiceLink, AServiceRemovedWhileTheProgramWaitsLetsTheProgramSetTheClock) {
  LinkFixture f;
  f.link.Synchronise(false);
  f.registration = ServiceRegistration::Disabled;
  f.Seconds(1);
  EXPECT_EQ(f.localRuns, 1);
  EXPECT_FALSE(f.link.Busy());
}

// Three impostor answers (Synchronise plus two ticks) keep the link waiting and leave a single log
// line, not one per attempt.
TEST(ServiceLink, AnImpostorGetsNothingAndIsNamedOnce) {
  LinkFixture f;
  f.attempts = {PipeAttempt::Impostor, PipeAttempt::Impostor, PipeAttempt::Impostor};
  f.link.Synchronise(false);
  f.Seconds(2);
  EXPECT_TRUE(f.link.Waiting());
  EXPECT_EQ(f.ui.LastStatus(), "Verbindung abgewiesen - nicht der ZETO-Dienst!");
  EXPECT_EQ(f.LogLines().size(), 1u);
  f.attempts = {PipeAttempt::Sent};  // the impostor is gone, the service has its pipe
  f.Seconds(1);
  EXPECT_FALSE(f.link.Waiting());
  EXPECT_TRUE(f.link.Busy());
}

TEST(ServiceLink, AServiceThatStopsDuringTheSynchronisationIsNamedAtOnce) {
  {
    // Still enabled: the program waits for it to come back.
    LinkFixture f;
    f.attempts = {PipeAttempt::Sent};
    f.link.Synchronise(false);
    f.link.OnMessage(svc::StatusMessage("Anforderung erfolgreich gesendet. [0:6]"));
    f.link.OnServiceLost();
    EXPECT_EQ(f.ui.LastStatus(), "ZETO-Dienst wurde beendet - warte auf ZETO-Dienst ...");
    EXPECT_TRUE(f.link.Waiting());
    EXPECT_EQ(f.localRuns, 0);
    f.Seconds(2);  // the status line keeps saying why the program waits
    EXPECT_EQ(f.ui.LastStatus(), "ZETO-Dienst wurde beendet - warte auf ZETO-Dienst ...");
    f.attempts = {PipeAttempt::Sent};
    f.Seconds(1);
    // 4: one attempt from Synchronise plus one per tick after the loss, so OnServiceLost itself
    // made no attempt.
    EXPECT_EQ(f.pipeAttempts, 4);
    EXPECT_FALSE(f.link.Waiting());
  }
  {
    // The service says it stops before its pipe does.
    LinkFixture f;
    f.attempts = {PipeAttempt::Sent};
    f.link.Synchronise(false);
    // While the service works on the request, ticks do not put the link back into waiting.
    f.Seconds(3);
    EXPECT_FALSE(f.link.Waiting());
    f.serviceStopping = true;
    // The stopping query is asked on a tick and counts like a lost pipe.
    f.Seconds(1);
    EXPECT_EQ(f.ui.LastStatus(), "ZETO-Dienst wurde beendet - warte auf ZETO-Dienst ...");
    EXPECT_TRUE(f.link.Waiting());
  }
  {
    // A program with the right sets the clock itself.
    LinkFixture f;
    f.attempts = {PipeAttempt::Sent};
    f.maySetClock = true;
    f.link.Synchronise(false);
    f.link.OnServiceLost();
    // Checked among all status texts set, since the local run comes after this one.
    EXPECT_THAT(f.ui.statusTexts, ::testing::Contains("ZETO-Dienst antwortet nicht - stelle die Uhr selbst"));
    EXPECT_EQ(f.localRuns, 1);
    EXPECT_FALSE(f.link.Busy());
  }
}

// Each service outcome kind maps to one program end; only Failed beeps. The error code, the
// unsynchronised flag and the retry time are passed on unchanged.
TEST(ServiceLink, TheServicesOutcomesBecomeTheProgramsOwn) {
  const struct {
    svc::Outcome outcome;
    sync::SyncEnd end;
    int beeps;
  } cases[] = {
      {{.kind = svc::OutcomeKind::Success, .statusText = "Letzter Abgleich am 13.12.2026 um 14:03:59"},
       sync::SyncEnd::ClockSet,
       0},
      {{.kind = svc::OutcomeKind::ClockRight, .statusText = "Letzter Abgleich am 13.12.2026 um 14:03:59"},
       sync::SyncEnd::ClockRight,
       0},
      {{.kind = svc::OutcomeKind::Outdated, .statusText = "Software muss erneuert werden!"},
       sync::SyncEnd::Outdated,
       0},
      {{.kind = svc::OutcomeKind::Failed,
        .statusText = "ZETO-Dienst darf die Uhr nicht stellen (Fehler 1314)",
        .offsetMilliseconds = 5,
        .roundTripMilliseconds = 9,
        .clockError = 1314},
       sync::SyncEnd::Failed,
       1},
      {{.kind = svc::OutcomeKind::Failed,
        .statusText = "Zeitdienst kennt die Uhrzeit gerade nicht - später erneut",
        .serviceUnsynchronised = true,
        .retryAfterSeconds = 600},
       sync::SyncEnd::Failed,
       1},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    f.attempts = {PipeAttempt::Sent};
    f.link.Synchronise(false);
    f.link.OnMessage(svc::OutcomeMessage(c.outcome));
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_EQ(f.shown[0].end, c.end);
    EXPECT_EQ(f.shown[0].statusText, c.outcome.statusText);
    EXPECT_EQ(f.shown[0].clockError, c.outcome.clockError);
    // The automatic mode tries again after the time services' wait.
    EXPECT_EQ(f.shown[0].serviceUnsynchronised, c.outcome.serviceUnsynchronised);
    EXPECT_EQ(f.shown[0].retryAfterSeconds, c.outcome.retryAfterSeconds);
    EXPECT_EQ(f.ui.beeps, c.beeps);
    // Late messages of an ended synchronisation change nothing.
    f.link.OnMessage(svc::StatusMessage("Starte Anfrage"));
    EXPECT_EQ(f.ui.LastStatus(), c.outcome.statusText);
  }
}

}  // namespace
}  // namespace zeto::app
