// An event sink that keeps what was reported, for the native unit tests.
#pragma once

#include <mutex>
#include <vector>

#include "service/service_events.h"

namespace zeto::testing {

class FakeEventSink final : public svc::EventSink {
 public:
  std::vector<svc::Event> Reported() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void Write(const svc::Event& event) override {
    const std::lock_guard lock(mutex_);
    events_.push_back(event);
  }

  mutable std::mutex mutex_;
  std::vector<svc::Event> events_;
};

}  // namespace zeto::testing
