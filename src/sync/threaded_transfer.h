// The threading around one blocking HTTP exchange, written once for both
// Windows adapters (WinINet in the program, WinHTTP in the service): each
// request runs the host's blocking Fetch on a worker thread of its own; its
// progress states and its end are handed to the host's thread through the
// host's Post and reported there. Portable, so the sanitizers see it.
//
// What it owns:
// - the request's identity: the events of a cancelled or replaced request
//   are dropped;
// - cancellation: Cancel only tells the worker that nobody listens any more;
//   the worker ends by itself when its fetch returns (the adapters' own
//   time-outs bound that), and it may outlive this object;
// - the watchdog: a request that has not ended `watchdog` after its start
//   is ended as a failure (the adapter's time-out). It is checked on every
//   progress state and on the host's CheckWatchdog(), which the host calls
//   periodically (the program's ticker, the service's event loop); a
//   completion that has come is the request's end, however late. The
//   caller's give-up at 30 s does not cancel: the request goes on, and its
//   end is still reported until the watchdog ends it;
// - at most one state post outstanding per request: a state that comes
//   while one is on its way replaces it (the latest state wins), so a flood
//   of states cannot fill the host's queue;
// - a worker thread that cannot be made: a failed completion, posted.
//
// Lifetime: the worker holds only what is shared with it (its job and the
// outbox, by shared_ptr). The outbox is closed when this object goes, so the
// worker never calls the host's Post afterwards; work already posted reaches
// this object through a weak_ptr and finds it gone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "support/platform.h"
#include "sync/transfer.h"

namespace zeto::sync {

class ThreadedTransfer final : public Transfer {
 public:
  // The blocking exchange, on the worker thread: returns the reply or the
  // failure. It reports progress states (kStateResolving to
  // kStateDisconnected) through `onState`, notes when the request left and
  // the reply's body was complete in `timing` (in the host's monotonic
  // microseconds), and should stop early once `cancelled` is set.
  using Fetch = std::function<TransferResult(const TransferRequest& request, const std::atomic<bool>& cancelled,
                                             const std::function<void(int state)>& onState, ExchangeTiming& timing)>;
  // Any thread: `work` runs later on the host's thread (the one that calls
  // Start), from its event loop.
  using Post = std::function<void(std::function<void()> work)>;
  // Runs `work` on a new thread that nobody waits for; false when no thread
  // could be made. The default makes a detached std::thread.
  using StartThread = std::function<bool(std::function<void()> work)>;

  struct Host {
    Fetch fetch;
    Post post;
    // Read on the host's thread only: the watchdog's time base.
    MonotonicClock& clock;
    // Longer than the caller's give-up (30 s), which expects the request to
    // go on; shorter than the adapters' own time-outs (60 s), which would
    // otherwise race with the give-up (see wininet_transfer_win.cpp).
    std::chrono::microseconds watchdog = std::chrono::seconds(45);
    // The adapter's failures for a request ended by the watchdog and for a
    // worker thread that could not be made.
    TransferResult timedOut;
    TransferResult noThread;
    StartThread startThread = StartDetachedThread;
  };

  explicit ThreadedTransfer(Host host);
  ~ThreadedTransfer() override;
  ThreadedTransfer(const ThreadedTransfer&) = delete;
  ThreadedTransfer& operator=(const ThreadedTransfer&) = delete;

  void Start(const TransferRequest& request) override;
  bool Running() const override { return job_ != nullptr; }
  void Cancel() override;

  // The host's thread, from its event loop: ends a request that has run for
  // the watchdog's time, with the time-out failure.
  void CheckWatchdog();

  static bool StartDetachedThread(std::function<void()> work);

 private:
  struct Job;     // one request, shared by this object and its worker
  struct Outbox;  // the way to the host's Post, closed when this object goes
  struct Anchor;  // what posted work reaches: this object while it exists

  void OnState(const std::shared_ptr<Job>& job);
  void OnFinished(const std::shared_ptr<Job>& job, const TransferResult& result);
  bool WatchdogExpired() const;
  void EndWithTimeout();

  Fetch fetch_;
  MonotonicClock& clock_;
  std::chrono::microseconds watchdog_;
  TransferResult timedOut_;
  TransferResult noThread_;
  StartThread startThread_;
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<Anchor> anchor_;  // never shared: posted work holds weak_ptrs
  std::shared_ptr<Job> job_;        // the running request, or null
  std::int64_t startedAt_ = 0;      // the running request's start, clock_ microseconds
};

}  // namespace zeto::sync
