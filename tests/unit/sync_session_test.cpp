#include "sync/sync_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"
#include "sync/time_service.h"

namespace zeto::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kMarker = service::kReplyMarker;

struct Sync : ::testing::Test {
  testing::FakeTransfer transfer;
  testing::FakeUi ui;
  testing::FakeClock clock;
  testing::FakeFileSystem files;
  LogFile log{files, "C:\\ZETO\\"};
  testing::FakeShell shell;
  testing::FakeStore store;
  testing::FakeProtector protector;
  ModuleState state;
  settings::OptionsModel options{store, protector, state};
  std::string publicAddress;
  int shutdowns = 0;
  SyncSession session{SyncEnvironment{transfer, ui, clock, log, shell, options, state,
                                      [this] { return publicAddress; }, [this] { ++shutdowns; },
                                      "zeit.example", "3.7.102", "6.1.7601"}};

  void SetUp() override { state.optionsLoaded = true; }

  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string content = files.files[log.Path()];
    for (std::size_t at; (at = content.find("\r\n")) != std::string::npos; content.erase(0, at + 2)) {
      lines.push_back(content.substr(0, at));
    }
    return lines;
  }
  // Runs a whole synchronisation whose second reply is `reply`.
  void Synchronise(const std::string& reply) {
    session.StartTimeRequest();
    transfer.Complete("erste Antwort");
    transfer.Complete(reply);
  }
};

TEST_F(Sync, SendsTheRequestTwiceAndEvaluatesTheSecondReply) {
  clock.now = {2026, 12, 13, 15, 0, 0};
  Synchronise(kMarker + "261213143059");
  ASSERT_EQ(transfer.requests.size(), 2u);
  EXPECT_EQ(transfer.requests[0].url, "zeit.example/time/?" + std::string(service::kQueryToken));
  EXPECT_EQ(transfer.requests[0].access, AccessType::Direct);
  EXPECT_EQ(transfer.requests[0].remotePort, 80);
  EXPECT_EQ(std::count(ui.statusTexts.begin(), ui.statusTexts.end(), "Starte Anfrage"), 2);
  EXPECT_THAT(LogLines(), ElementsAre("Zugriff via LAN.", "Zugriff via LAN.",
                                      "Korrektur von 13.12.2026 15:00:00 auf 13.12.2026 14:30:59"));
  EXPECT_EQ(clock.setCalls.back(), (DateTime{2026, 12, 13, 14, 30, 59}));
  EXPECT_EQ(ui.LastStatus(), "Letzter Abgleich am 13.12.2026 um 14:30:59");
  EXPECT_TRUE(ui.syncButtonEnabled);
  EXPECT_FALSE(state.requestBusy);
  EXPECT_FALSE(state.firstReplyDiscarded);
  EXPECT_EQ(ui.beeps, 0);
}

TEST_F(Sync, ShowsEveryTransferStateWithCodeAndNumber) {
  session.StartTimeRequest();
  EXPECT_FALSE(ui.syncButtonEnabled);
  EXPECT_TRUE(state.requestBusy);
  transfer.State(1);
  EXPECT_EQ(ui.LastStatus(), "Suche die IP-Adresse des Hosts. [0:1]");
  transfer.State(10);
  EXPECT_EQ(ui.LastStatus(), "Verbindung mit dem Host beendet. [0:10]");
  transfer.State(13);
  EXPECT_EQ(ui.LastStatus(), "Unbekannt: 13 [0:13]");
  EXPECT_EQ(TransferStateText(0), "Kein zu berichtender Status.");
  EXPECT_EQ(TransferStateText(-1), "Unbekannt: -1");
}

TEST_F(Sync, LogsThePublicAddressWhenThereIsOne) {
  publicAddress = "84.12.3.4";
  session.StartTimeRequest();
  EXPECT_THAT(LogLines(), ElementsAre("Zugriff via 84.12.3.4."));
}

TEST_F(Sync, AnUnchangedClockIsLoggedAsCorrect) {
  clock.now = {2026, 12, 13, 14, 30, 59};
  Synchronise(kMarker + "261213143059");
  EXPECT_EQ(LogLines().back(), "Datum- und Zeiteinstellung waren korrekt.");
}

TEST_F(Sync, ASecondPassingBetweenTheReadingsCountsAsCorrection) {
  clock.now = {2026, 12, 13, 14, 30, 59};
  clock.setMovesClock = false;
  session.StartTimeRequest();
  transfer.Complete("erste");
  clock.afterRead = [this] { clock.now.second = 0; clock.now.minute = 31; clock.afterRead = nullptr; };
  transfer.Complete(kMarker + "261213143059");
  EXPECT_EQ(LogLines().back(), "Korrektur von 13.12.2026 14:30:59 auf 13.12.2026 14:31:00");
}

TEST_F(Sync, MidnightIsWrittenAsTheDateAlone) {
  clock.now = {2026, 12, 13, 0, 0, 0};
  Synchronise(kMarker + "261214000000");
  EXPECT_EQ(LogLines().back(), "Korrektur von 13.12.2026 auf 14.12.2026");
}

TEST_F(Sync, ProxyAndLoginGoIntoTheRequest) {
  options.SetUsingLan(1);
  options.SetProxy(1);
  options.SetLogin(1);
  options.SetProxyName("proxy.firma");
  options.SetProxyPort("3128");
  options.SetLoginName("ich");
  options.SetLoginPassword("ge:h@im");
  session.StartTimeRequest();
  EXPECT_EQ(transfer.requests[0].url, "ich:ge:h@im@zeit.example/time/?" + std::string(service::kQueryToken));
  EXPECT_EQ(transfer.requests[0].proxy, "proxy.firma:3128");
  EXPECT_EQ(transfer.requests[0].access, AccessType::NamedProxy);
  // The password never reaches the status line or the log.
  for (const auto& text : ui.statusTexts) EXPECT_THAT(text, ::testing::Not(HasSubstr("ge:h@im")));
  EXPECT_THAT(files.files[log.Path()], ::testing::Not(HasSubstr("ge:h@im")));
}

TEST_F(Sync, LoginIsOnlyUsedWithTheProxy) {
  options.SetUsingLan(1);
  options.SetProxy(1);
  options.SetLogin(1);
  options.SetProxy(0);  // clears the login too
  options.SetLoginName("ich");
  session.StartTimeRequest();
  EXPECT_EQ(transfer.requests[0].url.find("ich"), std::string::npos);
  EXPECT_EQ(transfer.requests[0].proxy, "");
}

TEST_F(Sync, ReadsALongBodyInPieces) {
  clock.now = {2026, 12, 13, 14, 30, 59};
  session.StartTimeRequest();
  transfer.Complete("erste");
  transfer.executing = false;
  transfer.chunks = {{true, kMarker + "2612131430" + std::string(3000, ' '), 0, {}}};
  transfer.State(kStateResponseCompleted);
  EXPECT_EQ(clock.setCalls.size(), 1u);
  EXPECT_GE(ui.pendingEventRuns, 4);  // three full pieces and the empty end
}

TEST_F(Sync, AnEmptyReplyMeansNoData) {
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
  EXPECT_EQ(LogLines().back(), "Ungültige Daten erhalten ...");
}

TEST_F(Sync, FieldsThatFormNoDateAreInvalidAndNeverReachTheClock) {
  for (const char* fields : {"261399250000", "", "260230120000"}) {
    Synchronise(kMarker + fields);
    EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Optionen OK?)") << fields;
  }
  EXPECT_TRUE(clock.setCalls.empty());
}

TEST_F(Sync, AProviderPageEarnsExactlyOneRepeatPerRun) {
  Synchronise("<html>Willkommen bei FreeNet</html>");
  EXPECT_EQ(transfer.requests.size(), 3u);  // the repeat has started
  EXPECT_TRUE(state.freenetRetried);
  EXPECT_EQ(ui.beeps, 0);
  transfer.Complete("erste");
  transfer.Complete("<html>freenet</html>");
  EXPECT_EQ(transfer.requests.size(), 4u);
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Freenet 2)");
  // From now on every invalid reply says so.
  Synchronise("Hallo");
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Freenet 2)");
}

TEST_F(Sync, AnOutdatedVersionOffersTheDownloadPage) {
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
  EXPECT_EQ(LogLines().size(), 4u);    // only the four access lines
}

TEST_F(Sync, ATransferFailureEndsTheSynchronisationAtOnce) {
  session.StartTimeRequest();
  transfer.Fail(12029, "Verbindung zum Server nicht möglich");
  EXPECT_EQ(transfer.requests.size(), 1u);
  EXPECT_THAT(ui.statusTexts, ::testing::Contains("Fehler bei der Kommunikation mit dem Host. [12029:11]"));
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Optionen OK?)");
  EXPECT_EQ(ui.beeps, 2);  // the failure and the invalid data
  EXPECT_GE(transfer.cancels, 1);
  EXPECT_TRUE(ui.syncButtonEnabled);
  EXPECT_FALSE(state.requestBusy);
}

TEST_F(Sync, AFailedChunkIsHandedOnAsText) {
  session.StartTimeRequest();
  transfer.executing = false;
  transfer.chunks = {{false, {}, 12030, "Verbindung abgebrochen"}};
  transfer.State(kStateResponseCompleted);
  EXPECT_EQ(transfer.requests.size(), 1u);
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Optionen OK?)");
}

TEST_F(Sync, AnOversizedReplyIsCancelledAndRejected) {
  clock.now = {2026, 1, 1, 0, 0, 0};
  session.StartTimeRequest();
  transfer.Complete("erste");
  transfer.executing = true;  // still streaming
  transfer.chunks = {{true, kMarker + "261213143059" + std::string(kMaxReplyBytes, 'x'), 0, {}}};
  transfer.State(kStateResponseCompleted);
  EXPECT_FALSE(transfer.executing);
  EXPECT_TRUE(clock.setCalls.empty());
  EXPECT_EQ(ui.LastStatus(), "Ungültige Daten erhalten (Optionen OK?)");
}

TEST_F(Sync, ARefusedClockChangeIsNoSuccess) {
  clock.setResult = {false, 1314};
  state.autoStartMode = true;
  state.autoRequestStarted = true;
  options.SetAutoUnload(1);
  Synchronise(kMarker + "261213143059");
  EXPECT_EQ(ui.LastStatus(), "Uhr nicht gestellt - als Administrator starten!");
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(LogLines().back(),
            "Uhr konnte nicht gestellt werden (Fehler 1314): Das Recht zum Ändern der Systemzeit fehlt. Bitte "
            "starten Sie ZETO als Administrator.");
  EXPECT_EQ(shutdowns, 0);
  EXPECT_TRUE(state.autoStartMode);
  EXPECT_TRUE(state.autoRequestStarted);

  clock.setResult = {false, 87};
  Synchronise(kMarker + "261213143059");
  EXPECT_EQ(ui.LastStatus(), "Uhr nicht gestellt (Fehler 87)!");
  EXPECT_EQ(LogLines().back(), "Uhr konnte nicht gestellt werden (Fehler 87).");
}

TEST_F(Sync, ASuccessEndsAutomaticModeAndMayEndTheProgram) {
  state.autoStartMode = true;
  state.autoRequestStarted = true;
  Synchronise(kMarker + "261213143059");
  EXPECT_FALSE(state.autoStartMode);
  EXPECT_FALSE(state.autoRequestStarted);
  EXPECT_EQ(shutdowns, 0);

  options.SetAutoUnload(1);
  Synchronise(kMarker + "261213143059");
  EXPECT_EQ(shutdowns, 1);
  Synchronise("Hallo");  // an invalid reply does not end the program
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(Sync, ARequestStartedWhileAnAbandonedOneRunsCancelsItFirst) {
  session.StartTimeRequest();
  state.requestBusy = false;  // given up by the ticker
  session.StartTimeRequest();
  EXPECT_EQ(transfer.cancels, 1);
  EXPECT_EQ(transfer.requests.size(), 2u);
}

TEST_F(Sync, AnAbandonedSecondRequestLeavesTheFirstReplyDiscarded) {
  session.StartTimeRequest();
  transfer.Complete("erste");
  EXPECT_TRUE(state.firstReplyDiscarded);
  // The second request never ends; the next synchronisation evaluates its first reply.
  session.StartTimeRequest();
  transfer.Complete(kMarker + "261213143059");
  EXPECT_EQ(clock.setCalls.size(), 1u);
}

TEST_F(Sync, WaitingForTheEndLetsEventsRunUntilTheTransferStops) {
  int runs = 0;
  transfer.executing = true;
  ui.onPendingEvents = [&] { ++runs; };
  session.WaitForEndOfExecution();
  EXPECT_EQ(transfer.cancels, 1);
  EXPECT_FALSE(transfer.StillExecuting());
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace zeto::sync
