/*
 * Tests ProgramEnd, which decides what closing the window and ending the session do. The Closing
 * fixture hands it a CloseEnvironment of callbacks that report or end a transfer, hide, unload and
 * forget the remembered request, and counts each call. A user close only hides. Other closes
 * unload at once when no transfer runs and ask first when one does. The window is unloaded at most
 * once per ProgramEnd.
 */
#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "fakes.h"

namespace zeto::app {
namespace {

constexpr const char* kQuestion = "Die Anwendung ist noch aktiv! Wollen Sie wirklich jetzt abbrechen?";
constexpr const char* kPleaseWait = "Anwendung wird beendet - bitte warten ...";

// A message box whose loop runs other events before it is answered.
struct UiWithEventsInBox : testing::FakeUi {
  std::function<void()> whileBoxOpen;
  MessageResult ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons) override {
    // std::exchange clears the hook before running it, so a message box opened from inside the
    // events does not run them again.
    if (auto events = std::exchange(whileBoxOpen, nullptr)) events();
    return FakeUi::ShowMessage(text, icon, buttons);
  }
};

struct Closing : ::testing::Test {
  UiWithEventsInBox ui;
  bool transferRunning = false;
  bool requestRemembered = false;  // the synchronisation and the automatic mode
  int transferEnds = 0;
  int hides = 0;
  int unloads = 0;
  // The lambdas follow CloseEnvironment's argument order. The transfer-ending one also clears
  // transferRunning, so later checks see no transfer.
  CloseEnvironment Environment() {
    return CloseEnvironment{ui,
                            [this] { return transferRunning; },
                            [this] {
                              ++transferEnds;
                              transferRunning = false;
                            },
                            [this] { ++hides; },
                            [this] { ++unloads; },
                            [this] { requestRemembered = false; }};
  }
  // Built once per test. Tests that need a second unload build their own ProgramEnd from the same
  // counters.
  ProgramEnd end{Environment()};

  // Mimics a running synchronisation. An ended transfer followed by an aborted session end must
  // re-enable the button and forget the request.
  void StartTransfer() {
    transferRunning = true;
    requestRemembered = true;
    ui.syncButtonEnabled = false;
  }
};

TEST_F(Closing, TheUsersCloseOnlyHides) {
  StartTransfer();
  // False because the window stays loaded, and the transfer is left running.
  EXPECT_FALSE(end.Close(CloseReason::User));
  EXPECT_EQ(hides, 1);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(transferRunning);
  EXPECT_EQ(unloads, 0);
}

TEST_F(Closing, WithoutATransferTheProgramClosesWithoutAQuestionOnce) {
  for (CloseReason reason : {CloseReason::Program, CloseReason::OtherProgram}) {
    ProgramEnd fresh{Environment()};
    EXPECT_TRUE(fresh.Close(reason));
    // A second Close on the same object returns false and does not unload again. The two unloads
    // come from the two ProgramEnd objects.
    EXPECT_FALSE(fresh.Close(reason));
    EXPECT_TRUE(fresh.Unloaded());
  }
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(hides, 0);
  EXPECT_EQ(unloads, 2);
}

TEST_F(Closing, WhileATransferRunsTheUserIsAsked) {
  for (CloseReason reason : {CloseReason::Program, CloseReason::OtherProgram}) {
    StartTransfer();
    // Answering No leaves the transfer, the window and the unload count untouched, for either
    // reason.
    ui.answers = {MessageResult::No};
    EXPECT_FALSE(end.Close(reason));
    EXPECT_TRUE(transferRunning);  // the transfer goes on
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, kQuestion);
    EXPECT_EQ(ui.messages.back().icon, MessageIcon::Question);
    EXPECT_EQ(ui.messages.back().buttons, MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(unloads, 0);
  }
  // Yes ends the transfer once, shows the wait text in the status bar and unloads.
  ui.answers = {MessageResult::Yes};
  EXPECT_TRUE(end.Close(CloseReason::OtherProgram));
  EXPECT_EQ(transferEnds, 1);
  EXPECT_EQ(ui.LastStatus(), kPleaseWait);
  EXPECT_EQ(unloads, 1);
}

// A reply with "AutoUnload" arrives while the end question is open: the
// program ends from inside the box, and the answer then changes nothing.
TEST_F(Closing, AnEndInsideTheQuestionUnloadsOnce) {
  for (MessageResult answer : {MessageResult::Yes, MessageResult::No}) {
    unloads = 0;
    ui.statusTexts.clear();
    ProgramEnd fresh{Environment()};
    transferRunning = true;
    bool innerClosed = false;
    ui.whileBoxOpen = [&] {
      transferRunning = false;  // the reply has ended the transfer
      innerClosed = fresh.Close(CloseReason::Program);
    };
    ui.answers = {answer};
    // The outer Close returns false because the nested call already unloaded. No wait text appears
    // because the transfer ended before the answer.
    EXPECT_FALSE(fresh.Close(CloseReason::Program));
    EXPECT_TRUE(innerClosed);
    EXPECT_EQ(unloads, 1);
    EXPECT_TRUE(ui.statusTexts.empty());
    // A later session end changes nothing once the window has gone.
    EXPECT_FALSE(fresh.EndSession(true));
    EXPECT_EQ(unloads, 1);
  }
}

TEST_F(Closing, AnAbortedSessionEndLeavesTheProgramIdle) {
  StartTransfer();
  ui.answers = {MessageResult::Yes};
  // Yes ends the transfer but does not unload; the unload waits for EndSession.
  EXPECT_TRUE(end.QueryEndSession());
  EXPECT_EQ(ui.messages.back().text, kQuestion);
  EXPECT_EQ(transferEnds, 1);
  // An aborted end after an ended transfer restores the idle state: the button is enabled, the
  // request is forgotten and the ready text is shown.
  EXPECT_FALSE(end.EndSession(false));
  EXPECT_TRUE(ui.syncButtonEnabled);
  EXPECT_FALSE(requestRemembered);
  EXPECT_EQ(ui.LastStatus(), "Bereit für Zeitabgleich");
  EXPECT_EQ(unloads, 0);
  EXPECT_FALSE(end.Unloaded());

  // Without a transfer the aborted end touches nothing.
  ui.statusTexts = {"Letzter Abgleich am 13.12.2026 um 14:03:59"};
  EXPECT_TRUE(end.QueryEndSession());
  EXPECT_FALSE(end.EndSession(false));
  // The status keeps its single entry, so nothing was reset.
  EXPECT_EQ(ui.statusTexts.size(), 1u);

  // A session that does end unloads the window once.
  EXPECT_TRUE(end.QueryEndSession());
  EXPECT_TRUE(end.EndSession(true));
  EXPECT_FALSE(end.EndSession(true));
  EXPECT_EQ(unloads, 1);
}

TEST_F(Closing, RefusingTheSessionEndKeepsTheTransfer) {
  StartTransfer();
  ui.answers = {MessageResult::No};
  // No keeps the transfer. The following aborted EndSession then leaves the button and the
  // remembered request as they were.
  EXPECT_FALSE(end.QueryEndSession());
  EXPECT_TRUE(transferRunning);
  EXPECT_FALSE(end.EndSession(false));
  EXPECT_FALSE(ui.syncButtonEnabled);
  EXPECT_TRUE(requestRemembered);
}

}  // namespace
}  // namespace zeto::app
