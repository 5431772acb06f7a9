/*
 * Coordinates client threads and the synchronisation thread through one mutex that guards the
 * running and requested flags, the last start, the current status and the subscribers. A client
 * calls Request; the synchronisation thread then claims the run with TakeRequest or
 * BeginScheduled, sends texts through PublishStatus, and ends with Finish. Each subscriber's queue
 * has its own lock and is drained by Next.
 */
#include "service/sync_broker.h"

namespace zeto::svc {

void Subscriber::Push(Message message) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
  }
  // The notify comes after the lock is released, so the woken reader does not block on it again at
  // once.
  ready_.notify_one();
}

std::optional<Message> Subscriber::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; an empty queue at timeout returns nothing.
  if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return std::nullopt;
  Message message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

bool SyncBroker::MayStart(Seconds now) const {
  // With the last start at 100, a request at 105 is refused (5 < 10), and one at 110 may start; a
  // `now` before the last start is also let through.
  return !lastStart_ || now - *lastStart_ >= kMinSecondsBetweenStarts || now < *lastStart_;
}

Admission SyncBroker::Request(const std::shared_ptr<Subscriber>& subscriber, Seconds now) {
  {
    const std::lock_guard lock(mutex_);
    if (running_ || requested_) {
      // A joiner hears the current status before any later status text and before the outcome.
      if (!currentStatus_.empty()) subscriber->Push(StatusMessage(currentStatus_));
      subscribers_.push_back(subscriber);
      return Admission::Joined;
    }
    if (!MayStart(now)) return Admission::RateLimited;
    requested_ = true;
    lastStart_ = now;
    currentStatus_.clear();
    subscribers_.push_back(subscriber);
  }
  // The wake call is made outside the lock, so it may itself post work without deadlock.
  if (wake_) wake_();
  return Admission::Started;
}

Outcome SyncBroker::LastOutcome() const {
  const std::lock_guard lock(mutex_);
  return lastOutcome_;
}

bool SyncBroker::TakeRequest() {
  const std::lock_guard lock(mutex_);
  // A request already being served leaves the flags unchanged.
  if (!requested_ || running_) return false;
  requested_ = false;
  running_ = true;
  return true;
}

bool SyncBroker::BeginScheduled(Seconds now) {
  const std::lock_guard lock(mutex_);
  if (running_) return false;
  // A client's request that waits is served by this run.
  requested_ = false;
  running_ = true;
  // Scheduled runs also count as starts for the rate limit on client requests.
  lastStart_ = now;
  currentStatus_.clear();
  return true;
}

bool SyncBroker::Running() const {
  const std::lock_guard lock(mutex_);
  return running_ || requested_;
}

void SyncBroker::PublishStatus(const std::string& text) {
  const std::lock_guard lock(mutex_);
  currentStatus_ = text;
  for (const auto& subscriber : subscribers_) subscriber->Push(StatusMessage(text));
}

void SyncBroker::Finish(const Outcome& outcome) {
  const std::lock_guard lock(mutex_);
  running_ = false;
  lastOutcome_ = outcome;
  for (const auto& subscriber : subscribers_) subscriber->Push(OutcomeMessage(outcome));
  // Finished subscribers are dropped, so the next run starts with an empty list.
  subscribers_.clear();
}

}  // namespace zeto::svc
