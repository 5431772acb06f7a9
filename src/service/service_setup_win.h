// Registration of ZETO-Dienst.exe with the service control manager, and the
// folder of its log.
#pragma once

#include <string>

namespace zeto::win {

// The service's name with the control manager.
std::wstring ServiceName();
// The service's own SID ("S-1-5-80-..."), which its access rules name.
std::wstring ServiceSidText();
// True when this process's token holds the service's own SID (Windows adds it
// when the service's SID type is "unrestricted"; Wine never does).
bool ProcessHoldsServiceSid();

// %ProgramData%\ (with the trailing backslash): the folder whose rules the
// system keeps; below it, links are looked for.
std::string AllUsersDataFolder();
// %ProgramData%\MERVAN Software\ZETO\ (with the trailing backslash).
std::string ServiceDataFolder();

struct SetupOutcome {
  unsigned long error = 0;  // Windows error number; 0 on success
  std::string step;         // what failed
};

// Registers (or re-registers) the service for `commandLine` (the quoted
// program path, perhaps with arguments), secures its settings key and log
// folder, and starts it.
SetupOutcome InstallService(const std::string& commandLine);
// Stops and removes the service; its settings and log stay.
SetupOutcome UninstallService();

// Tells a running service to read its settings anew; nothing when none runs.
void NotifySettingsChanged();

}  // namespace zeto::win
