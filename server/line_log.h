// Log lines written by a background thread, so request threads never wait on a
// slow stderr. After the first line of a burst the writer waits a few
// milliseconds so that one write() carries many lines; under load that saves a
// thread wake-up per request, and a line is still out within milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zeto::timed {

class LineLog {
 public:
  // fd stays owned by the caller. Beyond max_pending unwritten bytes new lines
  // are dropped (and counted) rather than growing without bound.
  explicit LineLog(int fd, std::size_t max_pending = 4u << 20,
                   std::chrono::milliseconds gather = std::chrono::milliseconds(5));
  ~LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  void write_line(std::string_view line);

  // Writes everything queued so far, then stops the writer. Later lines are lost.
  // Returns false when the writer is still stuck in a write after `grace` (a
  // log reader that stopped reading); the process must then end with _exit,
  // as the writer cannot be interrupted.
  bool close(std::chrono::milliseconds grace = std::chrono::milliseconds::max());

  // Lines dropped since the start, for the metrics.
  std::uint64_t dropped_lines() const { return dropped_total_.load(std::memory_order_relaxed); }

 private:
  void run();

  int fd_;
  std::size_t max_pending_;
  std::chrono::milliseconds gather_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  std::size_t dropped_ = 0;  // since the last report in the log
  std::atomic<std::uint64_t> dropped_total_{0};
  bool closing_ = false;
  bool finished_ = false;  // the writer has returned
  std::condition_variable finished_signal_;
  std::thread writer_;
};

}  // namespace zeto::timed
