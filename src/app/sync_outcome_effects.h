// What the program does when a synchronisation has ended, its own or the
// service's: the status line, the offer of a new version, the failure
// report, the end of the automatic mode and the automatic unload.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/platform.h"
#include "sync/sync_outcome.h"

namespace zeto::app {

struct OutcomeEffects {
  Ui& ui;
  Shell& shell;
  Clock& clock;
  // The option "AutoUnload" as it stands now.
  std::function<bool()> autoUnload;
  // The program's orderly end.
  std::function<void()> shutdownForms;
  // The clock is right: the automatic mode has done its work.
  std::function<void()> endAutomaticMode;
  // Version texts for the failure report's mail: program (major.minor.revision) and Windows.
  std::string programVersion;
  std::string windowsVersion;
  // The time service did not know the time; the seconds it asked to wait, if named.
  std::function<void(std::optional<int> retryAfterSeconds)> serviceUnsynchronised{};
};

// The time service no longer serves this version: the message that says so,
// and on OK the download page.
void OfferNewVersion(Ui& ui, Shell& shell);

void ShowSyncOutcome(const sync::SyncOutcome& outcome, const OutcomeEffects& effects);

}  // namespace zeto::app
