// ZETO-Dienst.exe as a Windows service: the control handler, the one
// synchronisation thread with its schedule, and the pipe for the tray
// program.
#pragma once

#include <memory>

#include "service/clock_rate.h"
#include "support/platform.h"

namespace zeto::win {

// Hands the process to the service control manager; returns when the
// service has stopped. False when the process was not started as a service.
bool RunAsService(std::unique_ptr<Clock> clock, std::unique_ptr<svc::ClockRate> rate);

}  // namespace zeto::win
