// ZETO-Dienst.exe as a Windows service: the control handler, the one
// synchronisation thread with its schedule, and the pipe for the tray
// program.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "service/event_queue.h"
#include "service/pipe_protocol.h"
#include "support/log_file.h"
#include "support/platform.h"

namespace zeto::win {

// One synchronisation, run to its end on the service's thread. Status texts
// go to `publish`; work of other threads arrives through `events`.
class ServiceSynchroniser {
 public:
  virtual ~ServiceSynchroniser() = default;
  virtual svc::Outcome Run(svc::EventQueue& events, const std::function<void(const std::string&)>& publish) = 0;
};

// What a synchroniser gets of the service: its clock and log, the address
// search, and whether the service is to stop.
struct SynchroniserParts {
  Clock& clock;
  LogFile& log;
  std::function<std::string()> findInternetAddress;
  std::function<bool()> stopping;
};
using SynchroniserFactory = std::function<std::unique_ptr<ServiceSynchroniser>(SynchroniserParts parts)>;

// Hands the process to the service control manager; returns when the
// service has stopped. False when the process was not started as a service.
bool RunAsService(std::unique_ptr<Clock> clock, SynchroniserFactory makeSynchroniser);

}  // namespace zeto::win
