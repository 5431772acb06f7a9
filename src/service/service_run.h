// One synchronisation as the service runs it: the program's own session
// (request, reply evaluation with all its checks, clock setting, log lines)
// whose status texts go to the pipe's clients, and the outcome they receive.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "service/machine_settings.h"
#include "service/pipe_protocol.h"
#include "service/sync_broker.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "sync/sync_session.h"
#include "sync/transfer.h"

namespace zeto::svc {

// A request that has not ended after this long is given up and cancelled,
// as the tray program gives up after as many ticks.
inline constexpr Seconds kRequestTimeoutSeconds = sync::kRequestTimeoutSeconds;

struct ServiceRunEnvironment {
  sync::Transfer& transfer;
  Clock& clock;
  // Steady time: the session's round trip, and the give-up below.
  MonotonicClock& monotonic;
  LogFile& log;
  std::function<std::string()> findInternetAddress;
  // Each status text of the synchronisation, as the status line would show it.
  std::function<void(const std::string&)> publish;
  // Runs the work queued for this thread (transfer events), waiting at most this long for some.
  std::function<void(std::chrono::milliseconds)> runEvents;
  // True once the service is to stop: the synchronisation ends at once.
  std::function<bool()> stopping;
  DateTime earliestReplyTime;
};

// The proxy and its login from the machine's settings.
sync::ProxySettings ProxySettingsOf(const MachineSettings& settings);

// The pipe's form of a synchronisation's outcome.
Outcome PipeOutcomeOf(const sync::SyncOutcome& outcome);

// Runs one synchronisation to its end on the calling thread.
Outcome RunServiceSynchronisation(const MachineSettings& settings, ServiceRunEnvironment& environment);

}  // namespace zeto::svc
