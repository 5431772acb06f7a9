// The service's event loop: work handed to its one synchronisation thread
// (transfer events from the HTTP adapter's thread, wake-ups from the pipe).
// The synchronisation logic runs only on that thread, as it runs only on the
// user-interface thread in the tray program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zeto::svc {

class EventQueue {
 public:
  // Any thread.
  void Post(std::function<void()> work);

  // The loop's thread: waits until work is queued or `timeout` has passed,
  // then runs what is queued.
  void WaitAndRun(std::chrono::milliseconds timeout);

 private:
  // Runs what is queued now.
  void RunPending();

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace zeto::svc
