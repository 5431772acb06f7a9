// The tray program's end of \\.\pipe\ZETO. It talks only to the ZETO service
// itself: the process that serves the pipe must be the service's (anyone
// could have created a pipe of that name before it). A synchronisation's
// messages are read on a thread of their own into an inbox; the main window
// is woken to take them on the user-interface thread.
#pragma once

#include <windows.h>

#include <optional>
#include <thread>

#include "app/service_link.h"
#include "service/pipe_protocol.h"
#include "support/posted_work_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

class ServicePipeClient {
 public:
  // Wakes `window` with `message` when the inbox has something.
  ServicePipeClient(HWND window, UINT message);
  ~ServicePipeClient();
  ServicePipeClient(const ServicePipeClient&) = delete;
  ServicePipeClient& operator=(const ServicePipeClient&) = delete;

  // Sends "synchronise now" at once, without waiting for a busy pipe.
  app::PipeAttempt RequestSynchronisation();
  // The service's last outcome; nothing when the service does not answer at once.
  static std::optional<svc::Outcome> LastOutcome();
  // The wake-up message: hands what the inbox holds to `link`. True when it was one.
  bool HandleWindowMessage(UINT message, app::ServiceLink& link);

 private:
  void Read(UniqueFileHandle pipe);
  void StopReading();
  // From the reading thread; nothing: the service went away.
  void Deliver(std::optional<svc::Message> message);

  UniqueKernelHandle stopEvent_;
  std::thread reader_;
  PostedQueue<std::optional<svc::Message>> inbox_;
};

}  // namespace zeto::win
