// The transfer of the Windows program: one asynchronous WinINet HTTP GET at a
// time. WinINet calls its status callback on worker threads; the callback only
// posts messages to the notify window, and everything else (reading the body,
// closing handles, reporting states) happens on the user-interface thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

#include "support/unique_handle_win.h"
#include "sync/transfer.h"

namespace zeto::sync {


struct RequestContext;  // shared with the WinINet worker threads

class WinInetTransfer final : public Transfer {
 public:
  // Status callbacks arrive on WinINet worker threads; they are posted to
  // `notifyWindow` as `stateMessage` and handled on the UI thread.
  WinInetTransfer(HWND notifyWindow, UINT stateMessage, UINT_PTR watchdogTimerId);
  ~WinInetTransfer() override;

  WinInetTransfer(const WinInetTransfer&) = delete;
  WinInetTransfer& operator=(const WinInetTransfer&) = delete;

  // Called by the window procedure; returns true when the message was ours
  // (the posted state message or the WM_TIMER of the watchdog).
  bool HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // How long a request may run before it is given up with a time-out.
  void SetWatchdogSeconds(unsigned seconds) { watchdogSeconds_ = seconds; }

  void SetProxy(const std::string& proxy) override { proxy_ = proxy; }
  void SetAccessType(AccessType type) override { accessType_ = type; }
  void SetRemotePort(int port) override { remotePort_ = port; }
  void Execute(const std::string& url) override;
  Chunk GetChunk(std::size_t size) override;
  bool StillExecuting() const override { return phase_ != Phase::Idle; }
  void Cancel() override;
  long ResponseCode() const override { return responseCode_; }
  std::string ResponseInfo() const override { return responseInfo_; }

 private:
  enum class Phase { Idle, Sending, Reading, Finishing };
  enum class PendingRead { None, Query, Read };

  bool Start(const std::string& url);
  void OnPosted(UINT_PTR requestId, LPARAM event);
  void OnWatchdog();
  void OnSendComplete(DWORD error);
  void OnReadComplete(DWORD error);
  void ReadBody();
  void Fail(DWORD error);
  void Finish(int finalState);
  void DropRequest();
  void CloseHandles();

  HWND notifyWindow_;
  UINT stateMessage_;
  UINT_PTR watchdogTimerId_;
  unsigned watchdogSeconds_ = 45;

  std::string proxy_;
  AccessType accessType_ = AccessType::Direct;
  int remotePort_ = 80;

  Phase phase_ = Phase::Idle;
  PendingRead pendingRead_ = PendingRead::None;
  int finalState_ = kStateNone;
  std::shared_ptr<RequestContext> request_;
  win::UniqueInternetHandle sessionHandle_;
  win::UniqueInternetHandle connectHandle_;
  win::UniqueInternetHandle requestHandle_;

  std::string body_;
  std::size_t chunkOffset_ = 0;
  long responseCode_ = 0;
  std::string responseInfo_;
};

}  // namespace zeto::sync
