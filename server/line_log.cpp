/*
 * Request threads append lines to one shared buffer under the mutex, and a single writer thread
 * swaps that buffer out and writes it to the descriptor in one go. write_line wakes the writer
 * only when the buffer was empty, and run then sleeps gather_ so that the lines which follow join
 * the same write. A line that would push the buffer past max_pending_ is counted instead, and the
 * next batch ends with one line giving the count. close sets closing_, lets the writer drain and
 * finish, then joins it.
 */
#include "line_log.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zeto::timed {
namespace {

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a broken log; keep serving
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// writer_ is the last member, so every field run reads is set before the thread starts.
LineLog::LineLog(int fd, std::size_t max_pending, std::chrono::milliseconds gather)
    : fd_(fd), max_pending_(max_pending), gather_(gather), writer_([this] { run(); }) {}

LineLog::~LineLog() { close(); }

void LineLog::write_line(std::string_view line) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    // The +1 is the newline appended below, so a line is taken only if it fits whole with its
    // newline.
    if (pending_.size() + line.size() + 1 > max_pending_) {
      ++dropped_;
      dropped_total_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    was_empty = pending_.empty();
    pending_.append(line);
    pending_.push_back('\n');
  }
  // A non-empty buffer means the writer is already due to pick it up.
  if (was_empty) wake_.notify_one();
}

bool LineLog::close(std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(mutex_);
    closing_ = true;
    wake_.notify_one();
    if (grace != std::chrono::milliseconds::max() &&
        !finished_signal_.wait_for(lock, grace, [this] { return finished_; })) {
      return false;
    }
  }
  if (writer_.joinable()) writer_.join();
  return true;
}

void LineLog::run() {
  std::string batch;
  for (;;) {
    std::size_t dropped = 0;
    bool stop = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !pending_.empty() || dropped_ > 0 || closing_; });
      // While closing, the pause is skipped, so the final lines go out at once.
      if (!closing_ && gather_.count() > 0) {
        // Writers do not signal while lines are pending, so this sleep is quiet.
        lock.unlock();
        std::this_thread::sleep_for(gather_);
        lock.lock();
      }
      batch.clear();
      batch.swap(pending_);
      dropped = std::exchange(dropped_, 0);
      stop = closing_;
    }
    if (dropped > 0) {
      batch += "zeto-timed: " + std::to_string(dropped) + " log lines dropped, stderr too slow\n";
    }
    if (!batch.empty()) write_all(fd_, batch);
    if (stop) {
      std::lock_guard lock(mutex_);
      finished_ = true;
      finished_signal_.notify_all();
      return;
    }
  }
}

}  // namespace zeto::timed
