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
  ModuleState state;
  settings::OptionsModel options{store, protector, state};
  sync::SyncSession session{sync::SyncEnvironment{transfer, ui, clock, log, shell, options, state,
                                                  [] { return std::string(); }, [] {}, "h", "3.7.102", "6.1.7601"}};
  int hides = 0;
  CloseEnvironment environment{ui, transfer, session, [this] { ++hides; }};
};

TEST_F(Closing, TheUsersCloseOnlyHides) {
  transfer.executing = true;
  EXPECT_FALSE(QueryUnload(CloseReason::User, environment));
  EXPECT_EQ(hides, 1);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(transfer.executing);
}

TEST_F(Closing, WithoutATransferTheProgramClosesWithoutAQuestion) {
  EXPECT_TRUE(QueryUnload(CloseReason::Program, environment));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(hides, 0);
}

TEST_F(Closing, WhileATransferRunsTheUserIsAsked) {
  for (CloseReason reason : {CloseReason::Program, CloseReason::WindowsSession}) {
    transfer.executing = true;
    ui.answers = {MessageResult::No};
    EXPECT_FALSE(QueryUnload(reason, environment));
    EXPECT_TRUE(transfer.executing);  // the transfer goes on
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, "Die Anwendung ist noch aktiv! Wollen Sie wirklich jetzt abbrechen?");
    EXPECT_EQ(ui.messages.back().icon, MessageIcon::Question);
    EXPECT_EQ(ui.messages.back().buttons, MessageButtons::YesNoDefaultNo);

    ui.answers = {MessageResult::Yes};
    EXPECT_TRUE(QueryUnload(reason, environment));
    EXPECT_FALSE(transfer.executing);
    EXPECT_EQ(ui.LastStatus(), "Anwendung wird beendet - bitte warten ...");
  }
}

}  // namespace
}  // namespace zeto::app
