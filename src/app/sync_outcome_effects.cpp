/*
 * Turns the end of a synchronisation into what the user sees and what the program does next: the
 * status line, closing on success, the new-version offer, the failure report with its mail, or the
 * service's retry callback.
 */
#include "app/sync_outcome_effects.h"

#include "support/maker.h"
#include "support/text_helpers.h"
#include "sync/texts.h"

namespace zeto::app {

namespace {

// The report, the plea to mail it and the program's end; on OK the mail.
void ShowFailureReport(const std::string& report, const OutcomeEffects& effects) {
  // Joins the report, the plea and the closing notice with two carriage returns each.
  const std::string text = report + "\r\r" + sync::texts::kDebugMailPlea + "\r\r" + sync::texts::kDebugProgramEnds;
  if (effects.ui.ShowMessage(text, MessageIcon::Critical, MessageButtons::OkCancel) == MessageResult::Ok) {
    const DateTime now = effects.clock.LocalNow();
    effects.shell.Open(std::string("mailto:") + maker::kDebugMail + "?subject=" + report +
                           " Date=" + effects.clock.ShortDateText(now) + " Win=" + effects.windowsVersion +
                           " App=" + effects.programVersion,
                       0);
  }
  // This runs whether the user chose OK or Cancel.
  effects.shutdownForms();
}

}  // namespace

void OfferNewVersion(Ui& ui, Shell& shell) {
  if (ui.ShowMessage(FormatMessageText(sync::texts::kOutdatedMessage, {maker::kProgramName}), MessageIcon::Information,
                     MessageButtons::OkCancel) == MessageResult::Ok) {
    shell.Open(std::string("http://") + maker::kWebHost + maker::kDownloadPath, 0);
  }
}

void ShowSyncOutcome(const sync::SyncOutcome& outcome, const OutcomeEffects& effects) {
  // An empty text leaves the current status line as it is.
  if (!outcome.statusText.empty()) effects.ui.SetStatusText(outcome.statusText);
  switch (outcome.end) {
    case sync::SyncEnd::ClockSet:
    case sync::SyncEnd::ClockRight:
      if (effects.autoUnload()) effects.shutdownForms();
      // This is called whatever autoUnload answers, so automatic mode ends even when the program
      // stays open.
      effects.endAutomaticMode();
      break;
    case sync::SyncEnd::Outdated:
      OfferNewVersion(effects.ui, effects.shell);
      break;
    case sync::SyncEnd::EvaluationFault:
      ShowFailureReport(outcome.report, effects);
      break;
    case sync::SyncEnd::Failed:
      // The callback runs only when it is set and the outcome comes from an unsynchronised
      // service.
      if (outcome.serviceUnsynchronised && effects.serviceUnsynchronised) {
        effects.serviceUnsynchronised(outcome.retryAfterSeconds);
      }
      break;
  }
}

}  // namespace zeto::app
