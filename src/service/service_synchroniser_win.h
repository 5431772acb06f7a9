// The synchronisation the service runs: the program's own session over WinHTTP.
#pragma once

#include <functional>
#include <string>

#include "service/event_queue.h"
#include "service/machine_settings.h"
#include "service/pipe_protocol.h"
#include "service/time_probe.h"
#include "support/log_file.h"
#include "support/platform.h"

namespace zeto::win {

// What a synchronisation gets of the service: its clock and log, the address
// search, and whether the service is to stop.
struct SynchroniserParts {
  Clock& clock;
  LogFile& log;
  std::function<std::string()> findInternetAddress;
  std::function<bool()> stopping;
};

// One synchronisation, run to its end on the service's thread. Status texts
// go to `publish`; work of other threads arrives through `events`.
svc::Outcome RunSynchronisation(const SynchroniserParts& parts, svc::EventQueue& events,
                                const std::function<void(const std::string&)>& publish);

// One request of the clock discipline to `server` (an entry of the list),
// over WinHTTP with the proxy of `settings`; work of other threads keeps
// arriving through `events` meanwhile, and each progress state goes to `onState`.
svc::ProbeAnswer AskTimeServer(const std::string& server, const svc::MachineSettings& settings,
                               svc::EventQueue& events, const std::function<bool()>& stopping,
                               const std::function<void(int state)>& onState);

}  // namespace zeto::win
