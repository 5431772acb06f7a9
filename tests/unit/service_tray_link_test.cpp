/*
 * Tests TrayLink, which decides for the tray program whether a synchronisation runs in the program
 * itself or through the service. While a service run is under way, TrayLink disables the sync
 * button and shows the service's status messages. When the outcome arrives it beeps, shows a
 * message, opens the download page or ends the automatic mode, depending on the outcome kind. If
 * the service does not answer or is lost, TrayLink falls back to the program's own run.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "service/tray_link.h"

namespace zeto::svc {
namespace {

// The callbacks are positional, in this order: AutoUnload query, end of automatic mode, form
// shutdown, local run, and service request. The service request returns whether the service
// answered.
struct TrayLinkFixture {
  testing::FakeUi ui;
  testing::FakeShell shell;
  bool autoUnload = false;
  bool serviceAnswers = true;
  std::vector<std::string> calls;
  TrayLink link{{ui, shell, [this] { return autoUnload; }, [this] { calls.push_back("endAutomaticMode"); },
                 [this] { calls.push_back("shutdownForms"); }, [this] { calls.push_back("local"); },
                 [this] {
                   calls.push_back("service");
                   return serviceAnswers;
                 }}};
};

// ServiceFound starts false, so the local run is used and nothing is marked running.
TEST(TrayLink, WithoutAServiceEverySynchronisationRunsInTheProgram) {
  TrayLinkFixture f;
  f.link.Synchronise();
  EXPECT_EQ(f.calls, std::vector<std::string>{"local"});
  EXPECT_FALSE(f.link.Running());
}

TEST(TrayLink, ShowsTheServicesStatusTextsWithTheButtonDisabledUntilTheOutcome) {
  TrayLinkFixture f;
  f.link.SetServiceFound(true);
  f.link.Synchronise();
  EXPECT_EQ(f.calls, std::vector<std::string>{"service"});
  EXPECT_FALSE(f.ui.syncButtonEnabled);
  // With a run under way, a second request adds no call.
  f.link.Synchronise();  // the button is disabled; nothing starts twice
  EXPECT_EQ(f.calls.size(), 1u);
  f.link.OnMessage(StatusMessage("Starte Anfrage"));
  f.link.OnMessage(StatusMessage("Letzter Abgleich am 5.3.2026 um 14:03:59"));
  EXPECT_FALSE(f.ui.syncButtonEnabled);
  f.link.OnMessage(OutcomeMessage({OutcomeKind::Success, "Letzter Abgleich am 5.3.2026 um 14:03:59"}));
  EXPECT_TRUE(f.ui.syncButtonEnabled);
  EXPECT_FALSE(f.link.Running());
  EXPECT_EQ(f.ui.LastStatus(), "Letzter Abgleich am 5.3.2026 um 14:03:59");
  // A success without AutoUnload only ends the automatic mode.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"service", "endAutomaticMode"}));
  EXPECT_EQ(f.ui.beeps, 0);
  // Late messages of an ended synchronisation change nothing.
  f.link.OnMessage(StatusMessage("Starte Anfrage"));
  EXPECT_EQ(f.ui.LastStatus(), "Letzter Abgleich am 5.3.2026 um 14:03:59");
}

TEST(TrayLink, ActsOnEachOutcomeAsTheProgramDoesItself) {
  const struct {
    OutcomeKind kind;
    bool autoUnload;
    std::vector<std::string> calls;
    int beeps;
    std::size_t messages;
  } cases[] = {
      {OutcomeKind::Success, true, {"service", "shutdownForms", "endAutomaticMode"}, 0, 0},
      {OutcomeKind::Failed, true, {"service"}, 1, 0},  // no AutoUnload without success
      {OutcomeKind::Outdated, false, {"service"}, 0, 1},
  };
  for (const auto& c : cases) {
    TrayLinkFixture f;
    f.autoUnload = c.autoUnload;
    f.link.SetServiceFound(true);
    f.link.Synchronise();
    f.link.OnMessage(OutcomeMessage({c.kind, "Text"}));
    EXPECT_EQ(f.calls, c.calls) << static_cast<char>(c.kind);
    EXPECT_EQ(f.ui.beeps, c.beeps) << static_cast<char>(c.kind);
    EXPECT_EQ(f.ui.messages.size(), c.messages) << static_cast<char>(c.kind);
  }
}

TEST(TrayLink, TheOutdatedMessageOffersTheDownloadPage) {
  TrayLinkFixture f;
  f.link.SetServiceFound(true);
  f.link.Synchronise();
  f.link.OnMessage(OutcomeMessage({OutcomeKind::Outdated, "Software muss erneuert werden!"}));
  ASSERT_EQ(f.ui.messages.size(), 1u);
  EXPECT_EQ(f.ui.messages[0].icon, MessageIcon::Information);
  // The message text starts with the outdated notice and the download page is opened once.
  EXPECT_EQ(f.ui.messages[0].text.find("Diese Programm-Version von ZETO ist veraltet"), 0u);
  EXPECT_EQ(f.shell.opened, (std::vector<std::pair<std::string, int>>{{"http://www.mervan-software.de/?go=zeto", 0}}));
  EXPECT_EQ(f.ui.LastStatus(), "Software muss erneuert werden!");
}

TEST(TrayLink, FallsBackToSettingTheClockItselfWhenTheServiceStopsAnswering) {
  TrayLinkFixture f;
  f.link.SetServiceFound(true);
  // The service request reports no answer, so the program sets the clock itself at once.
  f.serviceAnswers = false;
  f.link.Synchronise();
  EXPECT_EQ(f.calls, (std::vector<std::string>{"service", "local"}));
  EXPECT_EQ(f.ui.statusTexts, std::vector<std::string>{"ZETO-Dienst antwortet nicht - stelle die Uhr selbst"});
  // The service is marked as not found, so later requests go straight to the local run.
  EXPECT_FALSE(f.link.ServiceFound());

  TrayLinkFixture lost;
  lost.link.SetServiceFound(true);
  lost.link.Synchronise();
  lost.link.OnMessage(StatusMessage("Starte Anfrage"));
  // The service is lost mid-run, after a status, and the local run takes over.
  lost.link.OnServiceLost();
  EXPECT_EQ(lost.calls, (std::vector<std::string>{"service", "local"}));
  EXPECT_EQ(lost.ui.LastStatus(), "ZETO-Dienst antwortet nicht - stelle die Uhr selbst");
  lost.link.Synchronise();  // from now on without the service
  EXPECT_EQ(lost.calls.back(), "local");
}

}  // namespace
}  // namespace zeto::svc
