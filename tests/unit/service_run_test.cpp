/*
 * Tests RunServiceSynchronisation, the service thread's single synchronisation run, against fakes
 * for the transfer, the system clock, the monotonic clock and the file system. ServiceRunFixture
 * hands the run an environment whose wait callback plays the next scripted step. A step can be a
 * reply, a failure, or a stop. Each wait also advances the monotonic clock by 1'000'000, which the
 * timeout test counts per second. Tests check the outcome, the published status texts, the
 * requests made, any clock setting and the log lines written.
 */
#include "service/service_run.h"

#include <gtest/gtest.h>

#include <deque>

#include "fakes.h"
#include "sync/time_service.h"

namespace zeto::svc {
namespace {

// The service's thread as the test scripts it: each wait for events runs the
// next scripted step (a reply, a failure, or only time passing).
struct ServiceRunFixture {
  testing::FakeTransfer transfer;
  testing::FakeClock clock;
  testing::FakeMonotonicClock monotonic;
  testing::FakeFileSystem files;
  // The log is written through the fake file system, so LogLines can read back exactly what the
  // run logged.
  LogFile log{files, "C:\\ProgramData\\MERVAN Software\\ZETO\\"};
  std::vector<std::string> published;
  std::deque<std::function<void()>> steps;
  bool stopping = false;
  // Positional order matters: transfer, clock, monotonic clock, log, a callback returning an empty
  // string, the status publisher, the wait, the stop query, and a fixed DateTime.
  ServiceRunEnvironment environment{transfer,
                                    clock,
                                    monotonic,
                                    log,
                                    [] { return std::string(); },
                                    [this](const std::string& text) { published.push_back(text); },
                                    [this](std::chrono::milliseconds) {
                                      // Time advances on every wait, even with no step left; this
                                      // is how a run without replies reaches its timeout.
                                      monotonic.now += 1'000'000;
                                      if (steps.empty()) return;
                                      auto step = std::move(steps.front());
                                      steps.pop_front();
                                      step();
                                    },
                                    [this] { return stopping; },
                                    DateTime{2020, 1, 1, 0, 0, 0}};

  // Queues a step that completes the pending transfer with body, so each Reply answers one
  // request.
  void Reply(const std::string& body) {
    steps.push_back([this, body] { transfer.Complete(body); });
  }
  std::vector<std::string> LogLines() const { return files.Lines(log.Path()); }
};

// The reply marker followed by a timestamp. The success test finds 13.12.2026 in the status, and
// the ClockRight test treats 15:00:00 that day as matching the reply.
const std::string kValidReply = std::string(service::kReplyMarker) + "261213150000";

// Two requests are made and the clock is set once, after the second reply.
TEST(ServiceRun, SetsTheClockFromTheSecondReplyAndReportsSuccess) {
  ServiceRunFixture f;
  f.Reply(kValidReply);
  f.Reply(kValidReply);
  const Outcome outcome = RunServiceSynchronisation(MachineSettings{}, f.environment);
  EXPECT_EQ(outcome.kind, OutcomeKind::Success);
  EXPECT_EQ(outcome.statusText.rfind("Letzter Abgleich am 13.12.2026 um ", 0), 0u) << outcome.statusText;
  EXPECT_EQ(f.published.front(), "Starte Anfrage");
  EXPECT_EQ(f.published.back(), outcome.statusText);
  EXPECT_EQ(f.transfer.requests.size(), 2u);
  EXPECT_EQ(f.clock.setCalls.size(), 1u);
  const auto lines = f.LogLines();
  // Four log lines: access via LAN, an unchecked line, the correction and the deviation.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Zugriff via LAN.");
  EXPECT_EQ(lines[2].rfind("Korrektur von ", 0), 0u);
  EXPECT_EQ(lines[3].rfind("Abweichung: ", 0), 0u);
}

// A marked ERR reply means the software is outdated, any other unmarked body is invalid data, and
// an empty body is no data. None of them sets the clock.
TEST(ServiceRun, TellsOutdatedAndFailedApartAndOpensNothing) {
  const struct {
    std::string reply;
    OutcomeKind kind;
    const char* status;
  } cases[] = {
      {std::string(service::kReplyMarker) + "ERR", OutcomeKind::Outdated, "Software muss erneuert werden!"},
      {"<html>Wartung</html>", OutcomeKind::Failed, "Ungültige Daten erhalten (Optionen OK?)"},
      {"", OutcomeKind::Failed, "Keine Daten erhalten"},
  };
  for (const auto& c : cases) {
    ServiceRunFixture f;
    f.Reply(c.reply);
    f.Reply(c.reply);
    const Outcome outcome = RunServiceSynchronisation(MachineSettings{}, f.environment);
    EXPECT_EQ(outcome, (Outcome{.kind = c.kind, .statusText = c.status})) << c.reply;
    EXPECT_TRUE(f.clock.setCalls.empty());
  }
}

// The clock refuses with error 1314. Both replies arrived, so the offset is still reported.
TEST(ServiceRun, ARefusedClockSaysWhatTheServiceLacksAndCarriesTheOffset) {
  ServiceRunFixture f;
  f.clock.setResult = {false, 1314};
  f.Reply(kValidReply);
  f.Reply(kValidReply);
  const Outcome outcome = RunServiceSynchronisation(MachineSettings{}, f.environment);
  EXPECT_EQ(outcome.kind, OutcomeKind::Failed);
  EXPECT_EQ(outcome.statusText, "ZETO-Dienst darf die Uhr nicht stellen (Fehler 1314)");
  EXPECT_EQ(outcome.clockError, 1314u);
  EXPECT_TRUE(outcome.offsetMilliseconds.has_value());
  const auto lines = f.LogLines();
  ASSERT_GE(lines.size(), 2u);
  // The log line before the last explains the service's missing right and must not advise running
  // as administrator.
  EXPECT_EQ(lines[lines.size() - 2].find("als Administrator"), std::string::npos) << lines[lines.size() - 2];
  EXPECT_EQ(lines[lines.size() - 2].rfind("Uhr konnte nicht gestellt werden (Fehler 1314): Dem ZETO-Dienst", 0), 0u);
}

TEST(ServiceRun, AClockThatWasRightIsToldApartFromOneThatWasSet) {
  ServiceRunFixture f;
  // The fake clock already shows the reply's time, so no correction is needed.
  f.clock.now = {2026, 12, 13, 15, 0, 0};
  f.Reply(kValidReply);
  f.Reply(kValidReply);
  EXPECT_EQ(RunServiceSynchronisation(MachineSettings{}, f.environment).kind, OutcomeKind::ClockRight);
}

// No steps are scripted, so the transfer never completes and the run must cancel it itself.
TEST(ServiceRun, GivesUpAndCancelsARequestThatDoesNotEndIn30Seconds) {
  ServiceRunFixture f;
  const Outcome outcome = RunServiceSynchronisation(MachineSettings{}, f.environment);
  EXPECT_EQ(outcome, (Outcome{.kind = OutcomeKind::Failed, .statusText = "Keine Verbindung ..."}));
  EXPECT_FALSE(f.transfer.Running());
  // Five waits' worth plus one wait per timeout second shows the run gave up exactly at
  // kRequestTimeoutSeconds.
  EXPECT_EQ(f.monotonic.now, 5'000'000 + kRequestTimeoutSeconds * 1'000'000);
}

TEST(ServiceRun, EndsAtOnceWhenTheServiceStops) {
  ServiceRunFixture f;
  // Stopping becomes true during the run's first scripted wait.
  f.steps.push_back([&f] { f.stopping = true; });
  EXPECT_EQ(RunServiceSynchronisation(MachineSettings{}, f.environment).kind, OutcomeKind::Failed);
  EXPECT_FALSE(f.transfer.Running());
  // Six waits' worth instead of the timeout's count shows the run ended without waiting for the
  // request to time out.
  EXPECT_EQ(f.monotonic.now, 6'000'000);
}

TEST(ServiceRun, UsesTheMachinesTimeServerAndProxyWithItsLogin) {
  ServiceRunFixture f;
  MachineSettings settings;
  settings.timeServer = "zeit.firma.local:8080";
  settings.proxyName = "proxy.firma.local";
  settings.proxyPort = "3128";
  settings.loginName = "zeit";
  settings.password = "Ge:heim@//";
  // The first wait fails the transfer, so exactly one request is made and can be inspected.
  f.steps.push_back([&f] { f.transfer.Fail(12029, "Verbindung zum Server nicht möglich"); });
  EXPECT_EQ(RunServiceSynchronisation(settings, f.environment).kind, OutcomeKind::Failed);
  ASSERT_EQ(f.transfer.requests.size(), 1u);
  const sync::TransferRequest& request = f.transfer.requests[0];
  // The time server's host:port is split into host and port, while the proxy name and port are
  // joined as name:port.
  EXPECT_EQ(request.host, "zeit.firma.local");
  EXPECT_EQ(request.port, 8080);
  EXPECT_EQ(request.proxy, "proxy.firma.local:3128");
  EXPECT_EQ(request.login, "zeit");
  // The password reaches the request unchanged, colon, at sign and slashes included.
  EXPECT_EQ(request.password, "Ge:heim@//");

  ServiceRunFixture direct;
  direct.steps.push_back([&direct] { direct.transfer.Fail(12029, "Verbindung zum Server nicht möglich"); });
  MachineSettings loginWithoutProxy;
  loginWithoutProxy.loginName = "zeit";
  RunServiceSynchronisation(loginWithoutProxy, direct.environment);
  // A login without a proxy is not sent; both proxy and login stay empty.
  EXPECT_EQ(direct.transfer.requests.at(0).proxy, "");
  EXPECT_EQ(direct.transfer.requests.at(0).login, "");
}

}  // namespace
}  // namespace zeto::svc
