/*
 * Runs the tray side of a service synchronisation through two flags: Synchronise starts a run,
 * OnMessage shows status texts and acts on the outcome, and an unreachable or lost service makes
 * FallBack clear both flags so that this and every later synchronisation run locally.
 */
#include "service/tray_link.h"

#include "service/texts.h"
#include "sync/sync_session.h"

namespace zeto::svc {

void TrayLink::Synchronise() {
  // A second request while one runs is ignored; the button stays disabled until the outcome or a
  // fall-back.
  if (running_) return;
  if (!serviceFound_) {
    env_.synchroniseLocally();
    return;
  }
  env_.ui.EnableSyncButton(false);
  running_ = true;
  if (!env_.requestFromService()) FallBack();
}

void TrayLink::OnMessage(const Message& message) {
  if (!running_) return;
  if (message.kind == MessageKind::Status) {
    env_.ui.SetStatusText(message.payload);
    return;
  }
  const auto outcome = OutcomeOf(message);
  // Messages for which OutcomeOf gives nothing leave the run going.
  if (!outcome) return;
  running_ = false;
  env_.ui.EnableSyncButton(true);
  if (!outcome->statusText.empty()) env_.ui.SetStatusText(outcome->statusText);
  switch (outcome->kind) {
    case OutcomeKind::Success:
      if (env_.autoUnload()) env_.shutdownForms();
      env_.endAutomaticMode();
      break;
    case OutcomeKind::Outdated:
      sync::OfferNewVersion(env_.ui, env_.shell);
      break;
    case OutcomeKind::Failed:
    case OutcomeKind::None:
      env_.ui.Beep();
      break;
  }
}

void TrayLink::OnServiceLost() {
  if (running_) FallBack();
}

void TrayLink::FallBack() {
  // From now on this program sets the clock itself, as without a service.
  running_ = false;
  serviceFound_ = false;
  env_.ui.SetStatusText(texts::kServiceNotAnswering);
  env_.synchroniseLocally();
}

}  // namespace zeto::svc
