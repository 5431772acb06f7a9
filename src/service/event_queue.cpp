#include "service/event_queue.h"

namespace zeto::svc {

void EventQueue::Post(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_one();
}

void EventQueue::RunPending() {
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  // Work may post more work; that runs at the next call.
  for (auto& work : batch) work();
}

void EventQueue::WaitAndRun(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
  }
  RunPending();
}

}  // namespace zeto::svc
