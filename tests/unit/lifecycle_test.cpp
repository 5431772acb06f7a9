#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace zeto::app {
namespace {

struct Closing : ::testing::Test {
  testing::FakeTransfer transfer;
  testing::FakeUi ui;
  testing::FakeClock clock;
  testing::FakeFileSystem files;
  LogFile log{files, "C:\\"};
  testing::FakeShell shell;
  testing::FakeStore store;
  testing::FakeProtector protector;
  bool optionsLoaded = true;
  settings::OptionsModel options{store, protector, optionsLoaded};
  sync::SyncSession session{sync::SyncEnvironment{transfer, ui, clock, log, shell, options,
                                                  [] { return std::string(); }, [] {}, [] {}, [] {}, [] {},
                                                  {"h", 80}, {}, "3.7.102", "6.1.7601"}};
  int hides = 0;
  CloseEnvironment environment{ui, transfer, session, [this] { ++hides; }};
};

TEST_F(Closing, TheUsersCloseOnlyHides) {
  transfer.running = true;
  EXPECT_FALSE(QueryUnload(CloseReason::User, environment));
  EXPECT_EQ(hides, 1);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(transfer.running);
}

TEST_F(Closing, WithoutATransferTheProgramClosesWithoutAQuestion) {
  EXPECT_TRUE(QueryUnload(CloseReason::Program, environment));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(hides, 0);
}

TEST_F(Closing, WhileATransferRunsTheUserIsAsked) {
  for (CloseReason reason : {CloseReason::Program, CloseReason::WindowsSession}) {
    transfer.running = true;
    ui.answers = {MessageResult::No};
    EXPECT_FALSE(QueryUnload(reason, environment));
    EXPECT_TRUE(transfer.running);  // the transfer goes on
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, "Die Anwendung ist noch aktiv! Wollen Sie wirklich jetzt abbrechen?");
    EXPECT_EQ(ui.messages.back().icon, MessageIcon::Question);
    EXPECT_EQ(ui.messages.back().buttons, MessageButtons::YesNoDefaultNo);

    ui.answers = {MessageResult::Yes};
    EXPECT_TRUE(QueryUnload(reason, environment));
    EXPECT_FALSE(transfer.running);
    EXPECT_EQ(ui.LastStatus(), "Anwendung wird beendet - bitte warten ...");
  }
}

}  // namespace
}  // namespace zeto::app
