// The program's side of a synchronisation that the ZETO service runs. Whether
// the service is to do it is decided from what Windows says about the service
// (registered and enabled), at every synchronisation, never from one attempt
// on the pipe: at logon the delayed service starts minutes after the program,
// and a service restarts after a failure. While the service is enabled but
// its pipe is missing or busy, the program waits for it, and sets the clock
// itself only where it may: no service installed or enabled, or a program
// started with the right to set the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "service/pipe_protocol.h"
#include "support/log_file.h"
#include "support/platform.h"
#include "sync/sync_outcome.h"

namespace zeto::app {

// The service as the service control manager knows it.
enum class ServiceRegistration {
  Missing,   // not installed
  Disabled,  // installed, start type "disabled"
  Enabled,   // installed, started automatically or on demand
};

// One attempt to hand the service a "synchronise now".
enum class PipeAttempt {
  Sent,      // the service has the request; its messages follow
  Missing,   // no pipe: the service does not run (yet)
  Busy,      // every instance of the pipe is taken
  Impostor,  // the pipe is served by another process than the service
};

// How long the program waits for the service's pipe. At logon the delayed
// service comes about two minutes after the program.
inline constexpr std::chrono::seconds kAutomaticServiceWait{300};
inline constexpr std::chrono::seconds kCommandServiceWait{10};

struct ServiceLinkEnvironment {
  StatusDisplay& display;
  LogFile& log;
  MonotonicClock& monotonic;
  std::function<ServiceRegistration()> registration;
  // The program holds the right to set the clock itself.
  std::function<bool()> maySetClock;
  // Runs the synchronisation in the program itself.
  std::function<void()> synchroniseLocally;
  std::function<PipeAttempt()> requestFromService;
  // The service is stopping or stopped: its pipe may not say so at once.
  std::function<bool()> serviceStopping;
  // The program's effects of an outcome (status line, messages, automatic mode).
  std::function<void(const sync::SyncOutcome&)> showOutcome;
};

class ServiceLink {
 public:
  explicit ServiceLink(ServiceLinkEnvironment environment) : env_(std::move(environment)) {}

  // "&Abgleich" (automatic: false) or the automatic synchronisation.
  void Synchronise(bool automatic);
  // Each second: another attempt while the program waits for the service;
  // while the service works, whether it is still there.
  void Tick();
  // A message from the service about the running synchronisation.
  void OnMessage(const svc::Message& message);
  // The service's end of the pipe went away before the outcome came.
  void OnServiceLost();

  // Waiting for the service, or the service works.
  bool Busy() const { return phase_ != Phase::Idle; }
  bool Waiting() const { return phase_ == Phase::Waiting; }

 private:
  enum class Phase { Idle, Waiting, Streaming };

  // The service is to do it: waits for it if need be. False: the program
  // may and does set the clock itself.
  bool UseService(bool automatic);
  void Attempt();
  void LocalAfterAll();
  void GiveUp();
  std::int64_t NowMicroseconds() { return env_.monotonic.Microseconds(); }
  std::int64_t WaitMicroseconds() const;

  ServiceLinkEnvironment env_;
  Phase phase_ = Phase::Idle;
  bool automatic_ = false;
  std::int64_t waitUntil_ = 0;  // monotonic microseconds
  bool impostorSeen_ = false;   // logged once per synchronisation
  bool waitShown_ = false;      // the status line tells of the wait
};

// The program's form of the service's outcome.
sync::SyncOutcome SyncOutcomeOf(const svc::Outcome& outcome);

}  // namespace zeto::app
