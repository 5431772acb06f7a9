#include "app/lifecycle.h"

#include "app/texts.h"

namespace zeto::app {

bool QueryUnload(CloseReason reason, CloseEnvironment& environment) {
  if (reason == CloseReason::User) {
    environment.hideMainWindow();
    return false;
  }
  if (environment.transfer.Running()) {
    if (environment.ui.ShowMessage(texts::kStillActive, MessageIcon::Question, MessageButtons::YesNoDefaultNo) ==
        MessageResult::No) {
      return false;
    }
    environment.ui.SetStatusText(texts::kEndingPleaseWait);
    environment.session.WaitForEndOfExecution();
  }
  return true;
}

}  // namespace zeto::app
