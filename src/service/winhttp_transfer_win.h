// The service's transfer: WinHTTP (WinINet is not meant for services), a
// second adapter of the same transfer interface as the tray program's. Each
// request runs with blocking calls on a worker thread of its own, which hands
// the progress states and the end to the service's event loop; the handlers
// run there, on the synchronisation thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sync/transfer.h"

namespace zeto::win {

struct WinHttpJob;     // one request, shared by this object and its worker thread
struct WinHttpOutbox;  // the way to the event loop, closed when this object goes

class WinHttpTransfer final : public sync::Transfer {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // `post` hands work to the thread that calls Start and Cancel.
  explicit WinHttpTransfer(Post post);
  ~WinHttpTransfer() override;
  WinHttpTransfer(const WinHttpTransfer&) = delete;
  WinHttpTransfer& operator=(const WinHttpTransfer&) = delete;

  void Start(const sync::TransferRequest& request) override;
  bool Running() const override { return job_ != nullptr; }
  void Cancel() override;

  // On the event loop's thread, from the worker's posts: a request's progress
  // and end; those of a dropped request are ignored.
  void OnState(std::uint32_t jobId, int state);
  void OnFinished(std::uint32_t jobId, const sync::TransferResult& result);

 private:
  std::shared_ptr<WinHttpOutbox> outbox_;
  std::shared_ptr<WinHttpJob> job_;  // the running request, or null
  std::uint32_t lastJobId_ = 0;
};

}  // namespace zeto::win
