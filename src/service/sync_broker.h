// Who may start a synchronisation in the service, and who hears about it.
// Pipe clients (one thread each) and the service's own schedule meet here:
// one synchronisation runs at a time, a request while one runs joins it, and
// a new one starts at most once per kMinSecondsBetweenStarts. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/pipe_protocol.h"

namespace zeto::svc {

// Seconds of a monotonic clock; only differences are used.
using Seconds = std::int64_t;

inline constexpr Seconds kMinSecondsBetweenStarts = 10;

// The messages one client is to receive, handed from the synchronisation's
// thread to the client's thread. The last message is always an outcome.
class Subscriber {
 public:
  void Push(Message message);
  // The next message, or nothing when none came within `timeout`.
  std::optional<Message> Next(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> queue_;
};

enum class Admission {
  Started,      // a new synchronisation is to run
  Joined,       // one runs already; the subscriber hears the rest of it
  RateLimited,  // one ended moments ago; the caller sends the last outcome
};

class SyncBroker {
 public:
  // `wake` is called (with no lock held) when a request wants the
  // synchronisation thread to start one.
  explicit SyncBroker(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  // A client's "synchronise now". Started and Joined subscribe `subscriber`;
  // a joiner first gets the current status text.
  Admission Request(const std::shared_ptr<Subscriber>& subscriber, Seconds now);
  Outcome LastOutcome() const;

  // The synchronisation thread: takes a pending client request (true: run one
  // now), or starts a scheduled one (false when one runs already).
  bool TakeRequest();
  bool BeginScheduled(Seconds now);
  bool Running() const;

  void PublishStatus(const std::string& text);
  // Ends the running synchronisation; every subscriber gets the outcome.
  void Finish(const Outcome& outcome);

 private:
  bool MayStart(Seconds now) const;

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  bool running_ = false;
  bool requested_ = false;
  std::optional<Seconds> lastStart_;
  std::string currentStatus_;
  Outcome lastOutcome_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace zeto::svc
