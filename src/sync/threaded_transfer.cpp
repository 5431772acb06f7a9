#include "sync/threaded_transfer.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "sync/time_server.h"

namespace zeto::sync {

struct ThreadedTransfer::Job {
  TransferRequest request;  // the worker's; its password is wiped after the fetch
  std::atomic<bool> cancelled{false};
  ExchangeTiming timing;  // the worker's, in the host's monotonic microseconds
  // The latest state not yet reported (kStateNone: none), and whether a post
  // that will report it is on its way. The worker sets both; the posted work
  // clears the flag before it takes the state, so a state set after that
  // finds the flag clear and posts anew.
  std::atomic<int> latestState{kStateNone};
  std::atomic<bool> statePosted{false};
};

struct ThreadedTransfer::Outbox {
  std::mutex mutex;
  Post post;  // empty once the transfer is gone

  // Any thread: hands `work` to the host, unless the transfer is gone.
  void Send(std::function<void()> work) {
    const std::lock_guard lock(mutex);
    if (post) post(std::move(work));
  }
  // The host's thread, as the transfer goes: no worker posts any more.
  void Close() {
    const std::lock_guard lock(mutex);
    post = nullptr;
  }
};

// Only the transfer holds it strongly, and only the host's thread reads it
// (posted work runs there, and the transfer goes there): a weak_ptr that
// still locks names a live transfer.
struct ThreadedTransfer::Anchor {
  ThreadedTransfer* transfer;
};

bool ThreadedTransfer::StartDetachedThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // the process is out of threads or memory
  }
}

ThreadedTransfer::ThreadedTransfer(Host host)
    : fetch_(std::move(host.fetch)),
      clock_(host.clock),
      watchdog_(host.watchdog),
      timedOut_(std::move(host.timedOut)),
      noThread_(std::move(host.noThread)),
      startThread_(std::move(host.startThread)),
      outbox_(std::make_shared<Outbox>()),
      anchor_(std::make_shared<Anchor>(Anchor{this})) {
  outbox_->post = std::move(host.post);
}

ThreadedTransfer::~ThreadedTransfer() {
  Cancel();
  outbox_->Close();
}

void ThreadedTransfer::Start(const TransferRequest& request) {
  Cancel();
  auto job = std::make_shared<Job>();
  job->request = request;
  job_ = job;
  startedAt_ = clock_.Microseconds();

  const std::weak_ptr<Anchor> anchor = anchor_;
  auto work = [job, anchor, outbox = outbox_, fetch = fetch_] {
    const std::function<void(int)> onState = [&job, &anchor, &outbox](int state) {
      if (job->cancelled.load()) return;
      job->latestState.store(state);
      if (job->statePosted.exchange(true)) return;  // the post on its way takes this state
      outbox->Send([anchor, job] {
        if (const auto live = anchor.lock()) live->transfer->OnState(job);
      });
    };
    TransferResult result = fetch(job->request, job->cancelled, onState, job->timing);
    job->timing.CopyTo(result);
    WipeText(job->request.password);
    if (job->cancelled.load()) return;
    outbox->Send([anchor, job, result = std::move(result)] {
      if (const auto live = anchor.lock()) live->transfer->OnFinished(job, result);
    });
  };
  if (startThread_(std::move(work))) return;
  // Reported as the worker would have reported a failure: later, from the loop.
  WipeText(job->request.password);
  outbox_->Send([anchor, job, result = noThread_] {
    if (const auto live = anchor.lock()) live->transfer->OnFinished(job, result);
  });
}

void ThreadedTransfer::Cancel() {
  if (!job_) return;
  job_->cancelled.store(true);
  job_.reset();
}

void ThreadedTransfer::CheckWatchdog() {
  if (job_ && WatchdogExpired()) EndWithTimeout();
}

bool ThreadedTransfer::WatchdogExpired() const { return clock_.Microseconds() - startedAt_ >= watchdog_.count(); }

void ThreadedTransfer::OnState(const std::shared_ptr<Job>& job) {
  job->statePosted.store(false);
  const int state = job->latestState.exchange(kStateNone);
  // The job is the request's id: posted work holds it, so no later request
  // can have its address.
  if (job != job_) return;  // cancelled or replaced
  // Also here: the host's periodic check may be held up while events come.
  if (WatchdogExpired()) {
    EndWithTimeout();
    return;
  }
  if (state != kStateNone) ReportState(state);
}

void ThreadedTransfer::OnFinished(const std::shared_ptr<Job>& job, const TransferResult& result) {
  if (job != job_) return;
  // Idle before reporting: the handler may start the next request.
  job_.reset();
  ReportCompletion(result);
}

void ThreadedTransfer::EndWithTimeout() {
  const std::shared_ptr<Job> job = std::exchange(job_, nullptr);
  job->cancelled.store(true);
  ReportCompletion(timedOut_);
}

}  // namespace zeto::sync
