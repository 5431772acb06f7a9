// What Windows says about the ZETO service and about this program's rights,
// for the decision who sets the clock.
#pragma once

#include <windows.h>

#include "app/service_link.h"

namespace zeto::win {

// Registered and enabled (started automatically or on demand), from the
// service's configuration.
app::ServiceRegistration QueryServiceRegistration();

// The process the service runs in; 0 when it does not run or cannot be asked.
DWORD ServiceProcessId();

// The service is stopping or stopped, or cannot be asked.
bool ServiceStopping();

// The service's state for the information dialog: "läuft", "beendet", ...;
// empty when it is not installed.
std::string ServiceStateText();

// The program's token holds the right to set the clock (an administrator's
// elevated program); SetSystemTime enables it when it is called.
bool ProcessMaySetClock();

}  // namespace zeto::win
