// The transfer of the Windows program: WinINet's blocking calls on a worker
// thread of their own, one per request. The worker posts the progress states
// and its end to a message-only window of this object, whose procedure runs
// on the user-interface thread and calls the handlers there.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "support/window_binding_win.h"
#include "sync/transfer.h"

namespace zeto::sync {

struct WinInetJob;  // one request, shared by this object and its worker thread

class WinInetTransfer final : public Transfer {
 public:
  // Wine never applies a connect time-out, so every request is ended after
  // `watchdog` at the latest, with error 12002 (time-out).
  explicit WinInetTransfer(std::chrono::seconds watchdog = std::chrono::seconds(45));
  ~WinInetTransfer() override;

  WinInetTransfer(const WinInetTransfer&) = delete;
  WinInetTransfer& operator=(const WinInetTransfer&) = delete;

  void Start(const TransferRequest& request) override;
  bool Running() const override { return job_ != nullptr; }
  void Cancel() override;

 private:
  friend LRESULT CALLBACK win::BoundWindowProc<WinInetTransfer>(HWND window, UINT message, WPARAM wParam,
                                                                LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnState(std::uint32_t jobId, int state);
  void OnFinished(std::uint32_t jobId);
  bool WatchdogExpired() const;
  void EndWithTimeout();
  std::shared_ptr<WinInetJob> TakeJob();

  HWND window_ = nullptr;  // message-only
  std::chrono::seconds watchdog_;
  std::shared_ptr<WinInetJob> job_;  // the running request, or null
  std::uint32_t lastJobId_ = 0;
  std::chrono::steady_clock::time_point startedAt_;
};

}  // namespace zeto::sync
