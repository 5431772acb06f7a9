// Items handed from any thread to a window's thread: a locked queue, and one
// posted message that wakes the window to take what the queue holds. However
// many items come, at most one wake-up waits in the window's message queue,
// so a busy sender cannot fill it (Windows caps it at 10000 messages, and
// timers are only delivered when no posted message waits).
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace zeto::win {

template <typename Item>
class PostedQueue {
 public:
  // Wakes `window` with `message` when an item comes to an empty queue.
  PostedQueue(HWND window, UINT message) : window_(window), message_(message) {}
  PostedQueue(const PostedQueue&) = delete;
  PostedQueue& operator=(const PostedQueue&) = delete;

  // Any thread. A window that is gone takes no wake-up: the item stays,
  // and nothing runs it.
  void Post(Item item) {
    const std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    // PostMessage does not wait for the window's thread: safe under the lock.
    if (!wakePending_) wakePending_ = PostMessageW(window_, message_, 0, 0) != FALSE;
  }

  // The window's thread, for every message: hands each item queued (also
  // those queued meanwhile) to `take`, outside the lock, so that it may post
  // again or run a message loop. True when `message` was the wake-up.
  template <typename Take>
  bool HandleWindowMessage(UINT message, Take take) {
    if (message != message_) return false;
    TakeAll(take);
    return true;
  }

  // The window's thread: hands each item queued to `take`; also for a
  // wake-up that could not be posted.
  template <typename Take>
  void TakeAll(Take take) {
    {
      const std::lock_guard lock(mutex_);
      wakePending_ = false;
    }
    while (std::optional<Item> next = Next()) take(std::move(*next));
  }

  // Drops what is queued.
  void Clear() {
    const std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  std::optional<Item> Next() {
    const std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::optional<Item> next(std::move(items_.front()));
    items_.pop_front();
    return next;
  }

  HWND window_;
  UINT message_;
  std::mutex mutex_;
  std::deque<Item> items_;
  bool wakePending_ = false;  // a wake-up waits in the window's queue
};

// Work for the window's thread: each item runs there.
class PostedWork {
 public:
  PostedWork(HWND window, UINT message) : queue_(window, message) {}

  // Any thread: `work` runs later on the window's thread.
  void Post(std::function<void()> work) { queue_.Post(std::move(work)); }
  // The window's thread: runs what is queued when `message` is the wake-up.
  bool HandleWindowMessage(UINT message) {
    return queue_.HandleWindowMessage(message, [](std::function<void()> work) { work(); });
  }
  // The window's thread: runs what is queued.
  void RunPending() {
    queue_.TakeAll([](std::function<void()> work) { work(); });
  }

 private:
  PostedQueue<std::function<void()>> queue_;
};

}  // namespace zeto::win
