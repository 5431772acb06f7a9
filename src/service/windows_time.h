// Windows' own time service and ZETO-Dienst on one clock. Two services that
// set the same clock fight each other, so while ZETO-Dienst is installed
// Windows' time service is set not to synchronise ("NoSync") and given back
// its own setting when ZETO-Dienst goes. In a domain it is left alone:
// Kerberos needs the domain's time, which only Windows' time service follows.
#pragma once

#include "settings/autostart.h"

namespace zeto::svc {

// Below HKEY_LOCAL_MACHINE.
inline constexpr const char* kWindowsTimeParametersKey = "SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters";
inline constexpr const char* kWindowsTimeType = "Type";
inline constexpr const char* kWindowsTimeNoSync = "NoSync";
// Where the setting found at installation is kept, in the service's own key.
inline constexpr const char* kRecordedWindowsTimeType = "W32TimeTypeVorher";

enum class WindowsTimeHandOver {
  Stopped,        // set to "NoSync"
  LeftInDomain,   // a domain member: left as it is
  NotInstalled,   // no setting of Windows' time service on this machine
  Restored,       // given back the setting found at installation
  KeptChanged,    // changed by someone since: left as it is
  NothingRecorded,
};

// At installation: records the setting found, unless one is recorded
// already (a second installation must not record "NoSync" as the user's).
WindowsTimeHandOver StopWindowsTime(settings::Registry& registry, bool inDomain);
// At removal: restores the recorded setting where it is still "NoSync".
WindowsTimeHandOver RestoreWindowsTime(settings::Registry& registry);

}  // namespace zeto::svc
