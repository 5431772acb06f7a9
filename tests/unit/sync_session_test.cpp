/*
 * Exercises SyncSession, the two-request time synchronisation, against fakes for the transfer,
 * user interface, clocks, file system and shell, with the real OutcomeEffects applying each
 * outcome. Each run begins with StartTimeRequest. The fake transfer's Complete or Fail then drives
 * the session: it discards the first reply and parses the second. That reply is checked for HTTP
 * status, size, date fields and round trip, and becomes a clock set, log lines and one
 * SyncOutcome. The tests read the results back from the fakes and from the fixture's callback
 * counters.
 */
#include "sync/sync_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <stdexcept>

#include "app/sync_outcome_effects.h"
#include "fakes.h"
#include "sync/time_service.h"

namespace zeto::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every valid reply in these tests starts with kMarker, followed directly by two digits each for
// year, month, day, hour, minute and second.
const std::string kMarker = service::kReplyMarker;
const std::string kPath = std::string("/time/?") + service::kQueryToken;

// A clock that throws at a chosen call, for the failure report.
class ThrowingClock : public testing::FakeClock {
 public:
  int throwAtRead = 0;  // the n-th LocalNow throws (1-based); 0: none
  bool throwAtSet = false;
  // Must be set before either trigger is armed, because calling an empty std::function throws
  // std::bad_function_call instead of the chosen exception.
  std::function<void()> thrower;
  int reads = 0;

  // reads grows on every call and is never reset here, so a fixture reused across cases must zero
  // it. After the increment it is at least 1, so a throwAtRead of 0 never fires.
  DateTime LocalNow() override {
    if (++reads == throwAtRead) thrower();
    return FakeClock::LocalNow();
  }
  ClockSetResult SetSystemTimeUtc(UtcMilliseconds utc) override {
    if (throwAtSet) thrower();
    return FakeClock::SetSystemTimeUtc(utc);
  }
};

// Members are initialised in declaration order, and later members take or capture earlier ones.
// log needs files, options needs store, protector and optionsLoaded, and effects and session need
// nearly everything above them. Moving a member below its user would hand over an unconstructed
// object.
struct Sync : ::testing::Test {
  testing::FakeTransfer transfer;
  testing::FakeUi ui;
  ThrowingClock clock;
  testing::FakeMonotonicClock monotonic;
  testing::FakeFileSystem files;
  LogFile log{files, "C:\\ZETO\\"};
  testing::FakeShell shell;
  testing::FakeStore store;
  testing::FakeProtector protector;
  bool optionsLoaded = true;
  settings::OptionsModel options{store, protector, optionsLoaded};
  std::string publicAddress;
  int shutdowns = 0;
  int requestStarts = 0;
  int automaticModeEnds = 0;
  std::vector<std::optional<int>> retriesAsked;
  // Called before the session handles each transfer event; it does nothing unless a test replaces
  // it.
  std::function<void()> onTransferEvent = [] {};
  std::vector<SyncOutcome> outcomes;
  // The program's effects of an outcome, as the window applies them.
  app::OutcomeEffects effects{ui,
                              shell,
                              clock,
                              [this] { return options.AutoUnload() != 0; },
                              [this] { ++shutdowns; },
                              [this] { ++automaticModeEnds; },
                              "3.7.102",
                              "6.1.7601",
                              [this](std::optional<int> seconds) { retriesAsked.push_back(seconds); }};
  // The callbacks supply the proxy settings from options, the public address for the access line,
  // and the counters. The outcome lambda records each outcome before the effects apply it, so
  // outcomes holds one entry per finished run. Host and port become every request's target. The
  // final date is the earliest moment a reply may name, as the invalid-fields test shows.
  SyncSession session{SyncEnvironment{transfer,
                                      ui,
                                      clock,
                                      monotonic,
                                      log,
                                      [this] { return ProxySettingsOf(options); },
                                      [this] { return publicAddress; },
                                      [this] { ++requestStarts; },
                                      [this] { onTransferEvent(); },
                                      [this](const SyncOutcome& outcome) {
                                        outcomes.push_back(outcome);
                                        app::ShowSyncOutcome(outcome, effects);
                                      },
                                      {"zeit.example", 80},
                                      {2026, 1, 1, 0, 0, 0}}};

  // Reads the log back from the fake file system, at the path LogFile builds from the directory
  // given above.
  std::vector<std::string> LogLines() const { return files.Lines(log.Path()); }
  // The line about the clock itself, written before the one about the offset.
  std::string OutcomeLine() {
    const std::vector<std::string> lines = LogLines();
    // rfind with start position 0 can only match at the front, so this is a prefix test. A short
    // log or a different last line returns a text no expectation uses, so the assertion fails
    // visibly.
    if (lines.size() < 2 || lines.back().rfind("Abweichung: ", 0) != 0) return "(no offset line last)";
    return lines[lines.size() - 2];
  }
  // Runs a whole synchronisation whose second reply is `reply`.
  void Synchronise(const std::string& reply, int httpStatus = 200) {
    // The first Complete answers the first request; the session discards that reply and sends a
    // second request. The second Complete answers that one, so httpStatus applies only to the
    // evaluated reply.
    session.StartTimeRequest();
    transfer.Complete("erste Antwort");
    transfer.Complete(reply, httpStatus);
  }
};

TEST_F(Sync, SendsTheRequestTwiceAndEvaluatesTheSecondReply) {
  clock.now = {2026, 12, 13, 15, 0, 0};
  // Worked example: the clock reads 15:00:00 and the reply names 14:30:59, taken as 14:30:59.500.
  // The offset is 14:30:59.5 − 15:00:00 = −1740.5 s, logged with a decimal comma, and the plain
  // Complete gives a round trip of 0 ms.
  Synchronise(kMarker + "261213143059");
  ASSERT_EQ(transfer.requests.size(), 2u);
  const TransferRequest& request = transfer.requests[0];
  EXPECT_EQ(request.host, "zeit.example");
  EXPECT_EQ(request.port, 80);
  EXPECT_EQ(request.path, kPath);
  EXPECT_EQ(request.proxy, "");
  EXPECT_EQ(request.login, "");
  EXPECT_FALSE(request.secure);
  EXPECT_EQ(requestStarts, 2);
  EXPECT_EQ(std::count(ui.statusTexts.begin(), ui.statusTexts.end(), "Starte Anfrage"), 2);
  // Each request writes its own access line, so the two requests give two "Zugriff via LAN." lines
  // before the outcome lines.
  EXPECT_THAT(LogLines(), ElementsAre("Zugriff via LAN.", "Zugriff via LAN.",
                                      "Korrektur von 13.12.2026 15:00:00 auf 13.12.2026 14:30:59",
                                      "Abweichung: -1740,500 s (Laufzeit 0 ms)"));
  EXPECT_EQ(clock.setCalls.back(), (DateTime{2026, 12, 13, 14, 30, 59}));
  EXPECT_EQ(ui.LastStatus(), "Letzter Abgleich am 13.12.2026 um 14:30:59");
  EXPECT_TRUE(ui.syncButtonEnabled);
  EXPECT_FALSE(session.RequestBusy());
  EXPECT_FALSE(session.FirstReplyDiscarded());
  // The successful set ends automatic mode exactly once, through the effects' callback.
  EXPECT_EQ(automaticModeEnds, 1);
  EXPECT_EQ(ui.beeps, 0);
}

TEST_F(Sync, ShowsEveryTransferStateWithCodeAndNumber) {
  session.StartTimeRequest();
  EXPECT_FALSE(ui.syncButtonEnabled);
  EXPECT_TRUE(session.RequestBusy());
  // States appear in brackets as error:state. An unknown state such as 13 is shown by its number,
  // Complete reports state 12, and Fail reports state 11 with its error code in front.
  transfer.State(1);
  EXPECT_EQ(ui.LastStatus(), "Suche die IP-Adresse des Hosts. [0:1]");
  transfer.State(10);
  EXPECT_EQ(ui.LastStatus(), "Verbindung mit dem Host beendet. [0:10]");
  transfer.State(13);
  EXPECT_EQ(ui.LastStatus(), "Unbekannt: 13 [0:13]");
  transfer.Complete("erste");
  EXPECT_THAT(ui.statusTexts, ::testing::Contains("Anforderung beendet, alle Daten empfangen. [0:12]"));
  transfer.Fail(12029, "Verbindung zum Server nicht möglich");
  EXPECT_THAT(ui.statusTexts, ::testing::Contains("Fehler bei der Kommunikation mit dem Host. [12029:11]"));
  // TransferStateText can be called directly; a negative code takes the same unknown form.
  EXPECT_EQ(TransferStateText(0), "Kein zu berichtender Status.");
  EXPECT_EQ(TransferStateText(-1), "Unbekannt: -1");
}

TEST_F(Sync, EveryTransferEventIsAnnouncedBeforeItIsHandled) {
  // The give-up is checked there, so it must come before the event can end the request.
  onTransferEvent = [this] { ui.SetStatusText("<Ereignis>"); };
  session.StartTimeRequest();
  transfer.State(3);
  transfer.Complete("erste");
  transfer.Fail(12030, "Verbindung abgebrochen");
  // Skips the status set by StartTimeRequest itself, which comes before any transfer event. In the
  // rest, the hook's marker precedes each event's own texts, including the second "Starte Anfrage"
  // started from inside the completion.
  const std::vector<std::string> from(ui.statusTexts.begin() + 1, ui.statusTexts.end());
  EXPECT_THAT(from, ElementsAre("<Ereignis>", "Baue Verbindung mit Host auf. [0:3]", "<Ereignis>",
                                "Anforderung beendet, alle Daten empfangen. [0:12]", "Starte Anfrage", "<Ereignis>",
                                "Fehler bei der Kommunikation mit dem Host. [12030:11]", "Verbindung beendet",
                                "Ungültige Daten erhalten (Optionen OK?)"));
}

TEST_F(Sync, LogsThePublicAddressWhenThereIsOne) {
  // With a public address, the access line names it instead of LAN. Only the first request has
  // run, so there is one line.
  publicAddress = "84.12.3.4";
  session.StartTimeRequest();
  EXPECT_THAT(LogLines(), ElementsAre("Zugriff via 84.12.3.4."));
}

TEST_F(Sync, AnUnchangedClockIsLoggedAsCorrect) {
  clock.now = {2026, 12, 13, 14, 30, 59};
  Synchronise(kMarker + "261213143059");
  // A reply in whole seconds stands for the middle of its second.
  EXPECT_THAT(LogLines(),
              ElementsAre("Zugriff via LAN.", "Zugriff via LAN.", "Datum- und Zeiteinstellung waren korrekt.",
                          "Abweichung: +0,500 s (Laufzeit 0 ms)"));
}

TEST_F(Sync, ASecondPassingBetweenTheReadingsCountsAsCorrection) {
  clock.now = {2026, 12, 13, 14, 30, 59};
  // With setMovesClock false, the set leaves clock.now alone, so only the hook below changes what
  // later readings see.
  clock.setMovesClock = false;
  session.StartTimeRequest();
  transfer.Complete("erste");
  // The hook fires after the first clock reading and clears itself, moving every later reading to
  // 14:31:00. The line then reports a correction although the reply matched the first reading,
  // because it compares the reading before the set with one taken after it.
  clock.afterRead = [this] {
    clock.now.second = 0;
    clock.now.minute = 31;
    clock.afterRead = nullptr;
  };
  transfer.Complete(kMarker + "261213143059");
  EXPECT_EQ(OutcomeLine(), "Korrektur von 13.12.2026 14:30:59 auf 13.12.2026 14:31:00");
}

TEST_F(Sync, MidnightIsWrittenAsTheDateAlone) {
  clock.now = {2026, 12, 13, 0, 0, 0};
  // Both times fall at 00:00:00, so the line drops the time and shows only the two dates.
  Synchronise(kMarker + "261214000000");
  EXPECT_EQ(OutcomeLine(), "Korrektur von 13.12.2026 auf 14.12.2026");
}

TEST_F(Sync, ProxyAndLoginGoIntoTheRequestAsTheyStand) {
  const struct {
    const char* login;
    const char* password;
  } cases[] = {
      {"ich", "ge:h@im"},
      {"http", "//a@b:c"},  // once read back as a scheme, losing the login
      {"a@b", ":@//"},
      {"", "nur-kennwort"},
  };
  // The logins and passwords contain ':', '@' and '//'; each must reach the request exactly as set
  // in the options.
  options.SetUsingLan(1);
  options.SetProxy(1);
  options.SetLogin(1);
  options.SetProxyName("proxy.firma");
  options.SetProxyPort("3128");
  for (const auto& c : cases) {
    options.SetLoginName(c.login);
    options.SetLoginPassword(c.password);
    session.StartTimeRequest();
    const TransferRequest& request = transfer.requests.back();
    EXPECT_EQ(request.login, c.login);
    EXPECT_EQ(request.password, c.password);
    EXPECT_EQ(request.host, "zeit.example");
    EXPECT_EQ(request.path, kPath);
    // Proxy name and port are joined with a colon into one proxy string.
    EXPECT_EQ(request.proxy, "proxy.firma:3128");
    // The password never reaches the status line or the log.
    for (const auto& text : ui.statusTexts) EXPECT_THAT(text, ::testing::Not(HasSubstr(c.password)));
    EXPECT_THAT(files.files[log.Path()], ::testing::Not(HasSubstr(c.password)));
  }
}

TEST_F(Sync, LoginIsOnlyUsedWithTheProxy) {
  options.SetUsingLan(1);
  options.SetProxy(1);
  options.SetLogin(1);
  options.SetProxy(0);  // clears the login too
  options.SetLoginName("ich");
  session.StartTimeRequest();
  // Turning the proxy off cleared the login option, so neither name nor password reaches the
  // request, even though a login name is set afterwards.
  EXPECT_EQ(transfer.requests[0].login, "");
  EXPECT_EQ(transfer.requests[0].password, "");
  EXPECT_EQ(transfer.requests[0].proxy, "");
}

TEST_F(Sync, AnEmptyReplyMeansNoData) {
  // An empty second reply ends as no data: one beep, no clock set, and no log line beyond the two
  // access lines.
  Synchronise("");
  EXPECT_EQ(ui.LastStatus(), "Keine Daten erhalten");
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_TRUE(clock.setCalls.empty());
  EXPECT_THAT(LogLines(), ElementsAre("Zugriff via LAN.", "Zugriff via LAN."));
}

TEST_F(Sync, AReplyWithoutMarkerIsInvalid) {
  Synchronise("Hallo Welt");
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Optionen OK?)");
  EXPECT_EQ(ui.beeps, 1);
  // The log uses a shorter wording than the status line.
  EXPECT_EQ(LogLines().back(), "Ungültige Daten erhalten ...");
}

TEST_F(Sync, FieldsThatCannotBeTrueAreInvalidAndNeverReachTheClock) {
  // Rejected here: month 13, no fields at all, February 30, a moment before the earliest one, the
  // year 2000, and a sign, blank or letter among the year's two digits. Each case makes two
  // requests and must leave the clock untouched.
  for (const char* fields : {
           "261399250000", "", "260230120000",
           "251231235959",  // before the program was built
           "001213143059",  // the year 2000
           "+61213143059", "-11213143059", " 61213143059", "2x1213143059", "x61213143059",  // no two-digit year
       }) {
    Synchronise(kMarker + fields);
    EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Optionen OK?)") << fields;
    EXPECT_EQ(LogLines().back(), "Ungültige Daten erhalten ...") << fields;
  }
  EXPECT_TRUE(clock.setCalls.empty());
  // 260101000000 equals the earliest moment given to the session at construction, so that bound is
  // inclusive.
  Synchronise(kMarker + "260101000000");  // the earliest moment is still true
  EXPECT_EQ(clock.setCalls.size(), 1u);
}

TEST_F(Sync, OnlyASuccessfulReplyIsTheServices) {
  // Redirections and error pages, even with a valid time in their body.
  for (int status : {301, 302, 303, 307, 308, 400, 403, 404, 407, 500, 502, 504, 100, 199}) {
    for (const std::string& body : {std::string(), kMarker + "261213143059"}) {
      const std::size_t before = transfer.requests.size();
      Synchronise(body, status);
      // Both requests are still made, so the status check applies only to the second reply.
      EXPECT_EQ(transfer.requests.size(), before + 2) << status;
      EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Optionen OK?)") << status << body;
    }
  }
  EXPECT_TRUE(clock.setCalls.empty());
  // Only the evaluated reply counts: a redirection as the first reply is thrown away like any.
  session.StartTimeRequest();
  transfer.Complete("", 302);
  transfer.Complete(kMarker + "261213143059");
  EXPECT_EQ(clock.setCalls.size(), 1u);
}

TEST_F(Sync, EveryEndIsOneOutcomeValue) {
  const std::string valid = kMarker + "261213143059";
  const struct {
    const char* name;
    std::function<void(Sync&)> run;
    SyncEnd end;
    const char* status;  // its beginning
    bool offset;
    unsigned long clockError;
  } cases[] = {
      {"clock set", [&](Sync& t) { t.Synchronise(valid); }, SyncEnd::ClockSet, "Letzter Abgleich am 13.12.2026 um ",
       true, 0},
      {"clock right",
       [&](Sync& t) {
         t.clock.now = {2026, 12, 13, 14, 30, 59};
         t.Synchronise(valid);
       },
       SyncEnd::ClockRight, "Letzter Abgleich am 13.12.2026 um 14:30:59", true, 0},
      {"no right",
       [&](Sync& t) {
         // setResult makes the fake clock refuse the set with that code. The outcome keeps the
         // code and still reports the offset.
         t.clock.setResult = {false, 1314};
         t.Synchronise(valid);
       },
       SyncEnd::Failed, "Uhr nicht gestellt - als Administrator starten!", true, 1314},
      {"other refusal",
       [&](Sync& t) {
         t.clock.setResult = {false, 87};
         t.Synchronise(valid);
       },
       SyncEnd::Failed, "Uhr nicht gestellt (Fehler 87)!", true, 87},
      {"outdated", [&](Sync& t) { t.Synchronise(kMarker + "ERR"); }, SyncEnd::Outdated,
       "Software muss erneuert werden!", false, 0},
      {"empty", [&](Sync& t) { t.Synchronise(""); }, SyncEnd::Failed, "Keine Daten erhalten", false, 0},
      {"no marker", [&](Sync& t) { t.Synchronise("Wartung"); }, SyncEnd::Failed,
       "Ungültige Daten erhalten (Optionen OK?)", false, 0},
      {"error page with a time", [&](Sync& t) { t.Synchronise(valid, 500); }, SyncEnd::Failed,
       "Ungültige Daten erhalten (Optionen OK?)", false, 0},
      {"service without time", [&](Sync& t) { t.Synchronise(valid, 503); }, SyncEnd::Failed,
       "Zeitdienst kennt die Uhrzeit gerade nicht - später erneut", false, 0},
      {"transfer failed",
       [&](Sync& t) {
         t.session.StartTimeRequest();
         t.transfer.Fail(12029, "Verbindung zum Server nicht möglich");
       },
       SyncEnd::Failed, "Ungültige Daten erhalten (Optionen OK?)", false, 0},
      {"too late",
       [&](Sync& t) {
         t.session.StartTimeRequest();
         t.transfer.Complete("erste");
         // CompleteTimed takes send and arrival times in microseconds: 5'000'001 − 1'000'000 =
         // 4'000'001 µs. That is one microsecond more than the 4000 ms the timing test still
         // accepts.
         t.transfer.CompleteTimed(valid, 1'000'000, 5'000'001);
       },
       SyncEnd::Failed, "Antwort kam zu spät - Uhr nicht gestellt", false, 0},
      {"evaluation fault",
       [&](Sync& t) {
         // The first clock reading throws, so the evaluation ends in a fault. Its outcome is the
         // only one here whose report is not empty.
         t.clock.throwAtRead = 1;
         t.clock.thrower = [] { throw std::out_of_range("x"); };
         t.Synchronise(valid);
       },
       SyncEnd::EvaluationFault, "", false, 0},
  };
  // Each case on a fixture of its own.
  struct Scene : Sync {
    // Sync derives from ::testing::Test, whose TestBody is pure virtual. This empty override lets
    // the loop build a fresh fixture for each case.
    void TestBody() override {}
  };
  for (const auto& c : cases) {
    Scene t;
    t.clock.now = {2026, 12, 13, 15, 0, 0};
    // Cancel answers the outdated case's message box, so no download page is opened.
    t.ui.answers = {MessageResult::Cancel};
    c.run(t);
    ASSERT_EQ(t.outcomes.size(), 1u) << c.name;
    const SyncOutcome& outcome = t.outcomes[0];
    EXPECT_EQ(outcome.end, c.end) << c.name;
    // rfind at position 0 tests for a prefix. The clock-set row therefore need not name the time,
    // and the empty prefix of the evaluation fault matches anything.
    EXPECT_EQ(outcome.statusText.rfind(c.status, 0), 0u) << c.name << ": " << outcome.statusText;
    EXPECT_EQ(outcome.offsetMilliseconds.has_value(), c.offset) << c.name;
    if (c.offset) {
      EXPECT_TRUE(outcome.roundTripMilliseconds.has_value()) << c.name;
    }
    EXPECT_EQ(outcome.clockError, c.clockError) << c.name;
    EXPECT_EQ(outcome.report.empty(), c.end != SyncEnd::EvaluationFault) << c.name;
  }
}

TEST_F(Sync, AServiceThatDoesNotKnowTheTimeIsNotAskedTwiceAndSaysWhenToAskAgain) {
  const struct {
    const char* retryAfter;
    std::optional<int> seconds;
    const char* logged;
  } cases[] = {
      {"30", 30, "Zeitdienst kennt die Uhrzeit gerade nicht (HTTP-Status 503, erneut nach: 30 s)."},
      {" 3600 ", 3600, "Zeitdienst kennt die Uhrzeit gerade nicht (HTTP-Status 503, erneut nach: 3600 s)."},
      {"0", 0, "Zeitdienst kennt die Uhrzeit gerade nicht (HTTP-Status 503, erneut nach: 0 s)."},
      {"99999999999", std::numeric_limits<int>::max(), nullptr},
      {"", std::nullopt,
       "Zeitdienst kennt die Uhrzeit gerade nicht (HTTP-Status 503, erneut nach: keine Angabe)."},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt, nullptr},
      {"-5", std::nullopt, nullptr},
      {"12s", std::nullopt, nullptr},
  };
  struct Scene : Sync {
    void TestBody() override {}
  };
  for (const auto& c : cases) {
    Scene t;
    // Plain digits, with blanks around them, are accepted. A value beyond int is clamped to its
    // maximum. Empty text, a date, a negative number or a unit suffix give no value.
    t.transfer.retryAfter = c.retryAfter;
    t.session.StartTimeRequest();
    // Already the first reply: a second request would only hear the same.
    t.transfer.Complete("Uhrzeit unbekannt", 503);
    // Only one request: a 503 on the first reply ends the run without the usual second request.
    EXPECT_EQ(t.transfer.requests.size(), 1u) << c.retryAfter;
    ASSERT_EQ(t.outcomes.size(), 1u) << c.retryAfter;
    const SyncOutcome& outcome = t.outcomes[0];
    EXPECT_EQ(outcome.end, SyncEnd::Failed);
    EXPECT_TRUE(outcome.serviceUnsynchronised);
    EXPECT_EQ(outcome.retryAfterSeconds, c.seconds) << c.retryAfter;
    EXPECT_EQ(t.ui.LastStatus(), "Zeitdienst kennt die Uhrzeit gerade nicht - später erneut");
    const std::vector<std::string> lines = t.LogLines();
    ASSERT_EQ(lines.size(), 2u) << c.retryAfter;
    EXPECT_EQ(lines[0], "Zugriff via LAN.");
    // Rows without a logged text skip this check but still require exactly two lines.
    if (c.logged) {
      EXPECT_EQ(lines[1], c.logged);
    }
    EXPECT_EQ(t.ui.beeps, 1) << c.retryAfter;
    EXPECT_TRUE(t.clock.setCalls.empty());
    // This failure does not end automatic mode. The retry callback receives the parsed seconds
    // exactly once.
    EXPECT_EQ(t.automaticModeEnds, 0);
    EXPECT_EQ(t.retriesAsked, std::vector<std::optional<int>>{c.seconds}) << c.retryAfter;
    EXPECT_TRUE(t.ui.syncButtonEnabled);
    EXPECT_FALSE(t.session.RequestBusy());
    EXPECT_FALSE(t.session.FirstReplyDiscarded());
  }
  // Any other status, and the same status from any other outcome, is not this.
  Synchronise("", 502);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].serviceUnsynchronised);
  EXPECT_EQ(outcomes[0].retryAfterSeconds, std::nullopt);
  EXPECT_TRUE(retriesAsked.empty());
}

TEST_F(Sync, AProviderPageEarnsExactlyOneRepeatPerRun) {
  // A provider's page in place of the reply triggers one repeat instead of a failure. There is no
  // beep yet, and the repeat's first request is already the third request.
  Synchronise("<html>Willkommen bei FreeNet</html>");
  EXPECT_EQ(transfer.requests.size(), 3u);  // the repeat has started
  EXPECT_TRUE(session.FreenetRetried());
  EXPECT_EQ(ui.beeps, 0);
  // The repeat is a full two-request run. When its evaluated reply is again such a page, no
  // further request follows and the status names the repeat.
  transfer.Complete("erste");
  transfer.Complete("<html>freenet</html>");
  EXPECT_EQ(transfer.requests.size(), 4u);
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Freenet 2)");
  // From now on every invalid reply says so.
  Synchronise("Hallo");
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Freenet 2)");
}

TEST_F(Sync, AnOutdatedVersionOffersTheDownloadPage) {
  // OK on the first outdated reply opens the download page through the shell; Cancel on the second
  // opens nothing.
  ui.answers = {MessageResult::Ok, MessageResult::Cancel};
  Synchronise(kMarker + "ERR");
  EXPECT_EQ(ui.LastStatus(), "Software muss erneuert werden!");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "Diese Programm-Version von ZETO ist veraltet und wird nicht\rlänger unterstützt.\r\rBitte klicken Sie "
            "jetzt auf [OK], um die neueste Fassung von \rZETO aus dem Internet herunterzuladen.\r\rAnschließend "
            "können Sie wie gewohnt weiterarbeiten.");
  EXPECT_EQ(ui.messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(ui.messages[0].buttons, MessageButtons::OkCancel);
  ASSERT_EQ(shell.opened.size(), 1u);
  EXPECT_EQ(shell.opened[0].first, "http://www.mervan-software.de/?go=zeto");

  Synchronise(kMarker + "ERR");
  EXPECT_EQ(shell.opened.size(), 1u);  // Cancel opens nothing
  // Two runs of two requests give four access lines; an outdated reply adds no log line of its
  // own.
  EXPECT_EQ(LogLines().size(), 4u);    // only the four access lines
}

TEST_F(Sync, ATransferFailureEndsTheSynchronisationAtOnce) {
  session.StartTimeRequest();
  transfer.Fail(12029, "Verbindung zum Server nicht möglich");
  EXPECT_EQ(transfer.requests.size(), 1u);
  EXPECT_THAT(ui.statusTexts, ::testing::Contains("Fehler bei der Kommunikation mit dem Host. [12029:11]"));
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Optionen OK?)");
  // The failed first request gets no second request. The failure and the invalid-data end that
  // follows each beep once.
  EXPECT_EQ(ui.beeps, 2);  // the failure and the invalid data
  EXPECT_TRUE(ui.syncButtonEnabled);
  EXPECT_FALSE(session.RequestBusy());
}

TEST_F(Sync, ARejectedCertificateEndsLikeAFailedConnectionAndSaysSo) {
  session.StartTimeRequest();
  // The third argument marks the failure as a rejected certificate. That end has its own status
  // and a log line with the error code, and it beeps once, not twice like the plain failure.
  transfer.Fail(12038, "Zertifikat des Servers nicht anerkannt", true);
  EXPECT_EQ(transfer.requests.size(), 1u);
  const std::vector<std::string> last(ui.statusTexts.end() - 3, ui.statusTexts.end());
  EXPECT_THAT(last, ElementsAre("Fehler bei der Kommunikation mit dem Host. [12038:11]", "Verbindung beendet",
                                "Zertifikat des Servers nicht anerkannt!"));
  EXPECT_EQ(LogLines().back(), "Zertifikat des Servers nicht anerkannt (Fehler 12038).");
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_TRUE(ui.syncButtonEnabled);
  EXPECT_FALSE(session.RequestBusy());
  EXPECT_TRUE(clock.setCalls.empty());
}

TEST_F(Sync, AnOversizedReplyIsRejected) {
  clock.now = {2026, 1, 1, 0, 0, 0};
  session.StartTimeRequest();
  transfer.Complete("erste");
  // The body carries a valid time padded with 'x', and the third argument is true. The reply must
  // still end as invalid data without touching the clock.
  transfer.Complete(kMarker + "261213143059" + std::string(kMaxReplyBytes - 23, 'x'), 200, true);
  EXPECT_TRUE(clock.setCalls.empty());
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Optionen OK?)");
  EXPECT_EQ(ui.beeps, 2);
}

TEST_F(Sync, TheClockIsSetToTheMillisecondFromTheReplyAndItsRoundTrip) {
  const struct {
    const char* tail;           // behind the six fields
    std::int64_t roundTrip;     // microseconds
    std::int64_t sinceArrival;  // microseconds until the clock is set
    DateTime fields;            // as the reply names them
    DateTime set;               // what the clock is set to, to the second
    int setMilliseconds;
    const char* offsetLine;
  } cases[] = {
      {".250",
       24'000,
       3'000,
       {2026, 12, 13, 14, 30, 59},
       {2026, 12, 13, 14, 30, 59},
       265,
       "Abweichung: +0,265 s (Laufzeit 24 ms)"},
      {"",
       24'000,
       3'000,
       {2026, 12, 13, 14, 30, 59},
       {2026, 12, 13, 14, 30, 59},
       515,
       "Abweichung: +0,515 s (Laufzeit 24 ms)"},
      {".12345",
       24'000,
       3'000,
       {2026, 12, 13, 14, 30, 59},
       {2026, 12, 13, 14, 30, 59},
       515,
       "Abweichung: +0,515 s (Laufzeit 24 ms)"},
      {".9\r\n",
       400'000,
       0,
       {2026, 12, 13, 14, 30, 59},
       {2026, 12, 13, 14, 31, 0},
       100,
       "Abweichung: +1,100 s (Laufzeit 400 ms)"},
      {".000",
       4'000'000,
       0,
       {2026, 12, 13, 14, 30, 57},
       {2026, 12, 13, 14, 30, 59},
       0,
       "Abweichung: +0,000 s (Laufzeit 4000 ms)"},
  };
  // Set milliseconds are the reply's fraction (500 without one), plus half the round trip, plus
  // the time since arrival. ".250" gives 250 + 12 + 3 = 265; no tail gives 500 + 12 + 3 = 515, and
  // ".12345" is read like no tail. ".9" with 400 ms gives 900 + 200 = 1100, carrying into
  // 14:31:00.100. ".000" with 4000 ms gives 57 s + 2 s = 14:30:59.000, an offset of zero.
  for (const auto& c : cases) {
    clock.now = {2026, 12, 13, 14, 30, 59};
    // Each case starts at 14:30:59.000 with an emptied log, so LogLines().back() is this case's
    // offset line.
    clock.nowMilliseconds = 0;
    files.files.clear();
    session.StartTimeRequest();
    transfer.Complete("erste");
    const std::int64_t sentAt = monotonic.now;
    // The monotonic clock advances by the round trip plus the delay until the set. The reply is
    // stamped as sent at sentAt and arriving roundTrip later.
    monotonic.now += c.roundTrip + c.sinceArrival;
    char fields[16];
    // Twelve digits plus the terminator fit in the 16 bytes of fields.
    std::snprintf(fields, sizeof fields, "%02d%02d%02d%02d%02d%02d", c.fields.year % 100, c.fields.month, c.fields.day,
                  c.fields.hour, c.fields.minute, c.fields.second);
    transfer.CompleteTimed(kMarker + fields + c.tail, sentAt, sentAt + c.roundTrip);
    EXPECT_EQ(clock.setCalls.back(), c.set) << c.tail;
    EXPECT_EQ(clock.setMilliseconds.back(), c.setMilliseconds) << c.tail;
    EXPECT_EQ(LogLines().back(), c.offsetLine) << c.tail;
  }
}

TEST_F(Sync, AReplyTooLongOnItsWayIsNotUsed) {
  clock.now = {2026, 12, 13, 15, 0, 0};
  options.SetAutoUnload(1);
  session.StartTimeRequest();
  transfer.Complete("erste");
  // The round trip of 4'000'001 µs is over the limit, and the log truncates it to 4000 ms. There
  // is no clock set and no shutdown despite AutoUnload, and automatic mode stays on.
  transfer.CompleteTimed(kMarker + "261213143059.123", 1'000'000, 5'000'001);
  EXPECT_TRUE(clock.setCalls.empty());
  EXPECT_EQ(ui.LastStatus(), "Antwort kam zu spät - Uhr nicht gestellt");
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(LogLines().back(), "Antwort kam zu spät (Laufzeit 4000 ms), die Uhr wurde nicht gestellt.");
  EXPECT_EQ(shutdowns, 0);
  EXPECT_EQ(automaticModeEnds, 0);
  EXPECT_TRUE(ui.syncButtonEnabled);
}

TEST_F(Sync, ARefusedClockChangeIsNoSuccess) {
  // Error 1314 gets the administrator hint in both status and log; any other code, such as 87, is
  // shown by number only. A refused set neither shuts down nor ends automatic mode, even with
  // AutoUnload.
  clock.setResult = {false, 1314};
  options.SetAutoUnload(1);
  Synchronise(kMarker + "261213143059");
  EXPECT_EQ(ui.LastStatus(), "Uhr nicht gestellt - als Administrator starten!");
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(OutcomeLine(),
            "Uhr konnte nicht gestellt werden (Fehler 1314): Das Recht zum Ändern der Systemzeit fehlt. Bitte "
            "starten Sie ZETO als Administrator.");
  EXPECT_EQ(shutdowns, 0);
  EXPECT_EQ(automaticModeEnds, 0);

  clock.setResult = {false, 87};
  Synchronise(kMarker + "261213143059");
  EXPECT_EQ(ui.LastStatus(), "Uhr nicht gestellt (Fehler 87)!");
  EXPECT_EQ(OutcomeLine(), "Uhr konnte nicht gestellt werden (Fehler 87).");
}

TEST_F(Sync, ASuccessEndsAutomaticModeAndMayEndTheProgram) {
  Synchronise(kMarker + "261213143059");
  EXPECT_EQ(automaticModeEnds, 1);
  EXPECT_EQ(shutdowns, 0);

  // With AutoUnload on, the effects' predicate returns true, and a success also calls the shutdown
  // callback.
  options.SetAutoUnload(1);
  Synchronise(kMarker + "261213143059");
  EXPECT_EQ(shutdowns, 1);
  Synchronise("Hallo");  // an invalid reply does not end the program
  EXPECT_EQ(shutdowns, 1);
  // The invalid reply neither shuts down nor ends automatic mode, so both counters keep the values
  // from the two successes.
  EXPECT_EQ(automaticModeEnds, 2);
}

TEST_F(Sync, AFailureInTheEvaluationIsReportedWithItsStepAndEnds) {
  const struct {
    const char* reply;  // behind the marker
    int throwAtRead;
    bool throwAtSet;
    std::function<void()> thrower;
    const char* report;
  } cases[] = {
      // Reading the clock before setting it still belongs to reading the fields.
      {"261213143059", 1, false, [] { throw std::out_of_range("x"); },
       "Operation 1025 zu Fehler 9: Index außerhalb des gültigen Bereichs"},
      {"261213143059", 1, false, [] { throw std::bad_alloc(); }, "Operation 1025 zu Fehler 7: Nicht genügend Speicher"},
      {"261213143059", 0, true, [] { throw std::overflow_error("x"); }, "Operation 2025 zu Fehler 6: Überlauf"},
      {"261213143059", 2, false, [] { throw std::invalid_argument("x"); },
       "Operation 2070 zu Fehler 5: Ungültiger Prozeduraufruf oder ungültiges Argument"},
      {"261213143059", 2, false, [] { throw std::runtime_error("x"); }, "Operation 2070 zu Fehler 51: Interner Fehler"},
  };
  int expectedShutdowns = 0;
  for (const auto& c : cases) {
    // The fixture is reused, so the read counter restarts for each case. Read 1 comes before the
    // set (step 1025), the set is step 2025, and read 2 follows it (step 2070). Each exception
    // type maps to its own error number and text.
    clock.reads = 0;
    clock.throwAtRead = c.throwAtRead;
    clock.throwAtSet = c.throwAtSet;
    clock.thrower = c.thrower;
    ui.messages.clear();
    shell.opened.clear();
    // OK on the critical box opens a mail link. Its subject repeats the message and ends with the
    // Windows and application version strings given to effects.
    ui.answers = {MessageResult::Ok};
    Synchronise(kMarker + c.reply);
    clock.throwAtRead = 0;
    clock.throwAtSet = false;
    const std::string message = std::string("ZETO-Debug: Es kam bei ") + c.report;
    ASSERT_EQ(ui.messages.size(), 1u) << c.report;
    EXPECT_EQ(ui.messages[0].text, message +
                                       "\r\rBitte drücken Sie OK, um diese Angaben (und NUR diese) per Email auch "
                                       "noch an MERVAN zu übermitteln.\r\rDas Programm wird jetzt beendet.");
    EXPECT_EQ(ui.messages[0].icon, MessageIcon::Critical);
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_THAT(shell.opened[0].first,
                ::testing::StartsWith("mailto:debug@mervan-software.de?subject=" + message + " Date="));
    EXPECT_THAT(shell.opened[0].first, ::testing::EndsWith(" Win=6.1.7601 App=3.7.102"));
    // Every fault ends the program through the shutdown callback, once per case; none ends
    // automatic mode.
    EXPECT_EQ(shutdowns, ++expectedShutdowns);
  }
  EXPECT_EQ(automaticModeEnds, 0);
}

TEST_F(Sync, AGivenUpRequestIsStillHandledWhenItEnds) {
  session.StartTimeRequest();
  transfer.Complete("erste");
  // GiveUpRequest clears the busy flag but keeps the sync button disabled. The reply that arrives
  // later is still evaluated, and the end of that run enables the button again.
  session.GiveUpRequest();
  EXPECT_FALSE(session.RequestBusy());
  EXPECT_FALSE(ui.syncButtonEnabled);  // the give-up leaves the button alone
  transfer.Complete(kMarker + "261213143059");
  EXPECT_EQ(clock.setCalls.size(), 1u);
  EXPECT_TRUE(ui.syncButtonEnabled);
}

TEST_F(Sync, ARequestStartedWhileAnAbandonedOneRunsReplacesIt) {
  session.StartTimeRequest();
  session.GiveUpRequest();
  // Starting again cancels the running transfer once and issues a fresh request, which becomes the
  // busy one.
  session.StartTimeRequest();
  EXPECT_EQ(transfer.cancels, 1);
  EXPECT_EQ(transfer.requests.size(), 2u);
  EXPECT_TRUE(session.RequestBusy());
}

TEST_F(Sync, AnAbandonedSecondRequestLeavesTheFirstReplyDiscarded) {
  session.StartTimeRequest();
  transfer.Complete("erste");
  // The first reply has been discarded, and the session waits for the second.
  EXPECT_TRUE(session.FirstReplyDiscarded());
  // The second request never ends; the next synchronisation evaluates its first reply.
  session.StartTimeRequest();
  // Only one Complete follows the restart. The discarded flag survives, so the new run's first
  // reply is evaluated at once and sets the clock.
  transfer.Complete(kMarker + "261213143059");
  EXPECT_EQ(clock.setCalls.size(), 1u);
}

TEST_F(Sync, WaitingForTheEndCancelsTheTransfer) {
  session.StartTimeRequest();
  // Cancels the transfer that is still running, leaving none running.
  session.WaitForEndOfExecution();
  EXPECT_EQ(transfer.cancels, 1);
  EXPECT_FALSE(transfer.Running());
}

}  // namespace
}  // namespace zeto::sync
