// The tray program's end of \\.\pipe\ZETO. A synchronisation request is read
// on a thread of its own, which posts each message of the service to the
// main window; the window procedure hands them to the TrayLink on the
// user-interface thread.
#pragma once

#include <windows.h>

#include <thread>

#include "service/tray_link.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

class ServicePipeClient {
 public:
  // Messages go to `window` as `message`.
  ServicePipeClient(HWND window, UINT message);
  ~ServicePipeClient();
  ServicePipeClient(const ServicePipeClient&) = delete;
  ServicePipeClient& operator=(const ServicePipeClient&) = delete;

  // Whether the service runs and answers (asks it for its last outcome).
  static bool ServiceAnswers();
  // Sends "synchronise now"; false when the service cannot be reached.
  bool RequestSynchronisation();
  // A message posted by the reading thread: handed to `link`. True when it was one.
  bool HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, svc::TrayLink& link);

 private:
  void Read(UniqueFileHandle pipe);
  void StopReading();

  HWND window_;
  UINT message_;
  UniqueKernelHandle stopEvent_;
  std::thread reader_;
};

}  // namespace zeto::win
