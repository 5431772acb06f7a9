/*
 * Runs each close through QueryUnload and sets unloaded_ before calling unloadMainWindow, so a
 * nested close sees it. It also remembers a transfer ended for a session end, so the program can
 * go back to idle when Windows does not end the session.
 */
#include "app/lifecycle.h"

#include "app/texts.h"

namespace zeto::app {

bool ProgramEnd::QueryUnload(CloseReason reason) {
  if (reason == CloseReason::User) {
    env_.hideMainWindow();
    return false;
  }
  if (env_.transferRunning()) {
    const MessageResult answer =
        env_.ui.ShowMessage(texts::kStillActive, MessageIcon::Question, MessageButtons::YesNoDefaultNo);
    // unloaded_ is tested after the box, because a close may have unloaded the window while the
    // question was open. No leaves the transfer running.
    if (unloaded_ || answer == MessageResult::No) return false;
    env_.ui.SetStatusText(texts::kEndingPleaseWait);
    env_.endTransfer();
    if (reason == CloseReason::WindowsSession) transferEndedForSession_ = true;
  }
  return !unloaded_;
}

bool ProgramEnd::Close(CloseReason reason) {
  if (unloaded_ || !QueryUnload(reason)) return false;
  // Set before the unload callback runs, so a close reached from within it returns at once.
  unloaded_ = true;
  env_.unloadMainWindow();
  return true;
}

bool ProgramEnd::QueryEndSession() {
  transferEndedForSession_ = false;
  return unloaded_ || QueryUnload(CloseReason::WindowsSession);
}

bool ProgramEnd::EndSession(bool ending) {
  if (!ending) {
    if (transferEndedForSession_ && !unloaded_) ReturnToIdle();
    transferEndedForSession_ = false;
    return false;
  }
  if (unloaded_) return false;
  unloaded_ = true;
  env_.unloadMainWindow();
  return true;
}

// As after a time-out: no request runs, "&Abgleich" can start one, and the
// automatic mode may start its request again.
void ProgramEnd::ReturnToIdle() {
  env_.forgetRequest();
  env_.ui.EnableSyncButton(true);
  env_.ui.SetStatusText(texts::kInitialStatus);
}

}  // namespace zeto::app
