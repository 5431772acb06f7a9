// The tray program's side of a synchronisation that the service runs: the
// service streams its status texts and the outcome through the pipe, the
// tray program shows them and acts on the outcome as if it had set the clock
// itself. Should the service stop answering, the tray program sets the clock
// itself after all.
#pragma once

#include <functional>

#include "service/pipe_protocol.h"
#include "support/platform.h"

namespace zeto::svc {

struct TrayLinkEnvironment {
  Ui& ui;
  Shell& shell;
  // The option "AutoUnload" as it stands now.
  std::function<bool()> autoUnload;
  // A synchronisation has set the clock: the automatic mode has done its work.
  std::function<void()> endAutomaticMode;
  std::function<void()> shutdownForms;
  // Runs the synchronisation in the tray program itself.
  std::function<void()> synchroniseLocally;
  // Asks the service for a synchronisation; false when it cannot be reached.
  std::function<bool()> requestFromService;
};

class TrayLink {
 public:
  explicit TrayLink(TrayLinkEnvironment environment) : env_(std::move(environment)) {}

  // Whether a service was found at start-up; without one every
  // synchronisation runs in the tray program, exactly as without a service.
  void SetServiceFound(bool found) { serviceFound_ = found; }
  bool ServiceFound() const { return serviceFound_; }

  // "&Abgleich" or the automatic synchronisation.
  void Synchronise();
  // A message from the service about the running synchronisation.
  void OnMessage(const Message& message);
  // The service stopped answering before the outcome came.
  void OnServiceLost();

  bool Running() const { return running_; }

 private:
  void FallBack();

  TrayLinkEnvironment env_;
  bool serviceFound_ = false;
  bool running_ = false;
};

}  // namespace zeto::svc
