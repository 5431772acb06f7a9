// The system clock, and the simulated clock of the test build.
#pragma once

#include <cstdint>
#include <string>

#include "support/platform.h"

namespace zeto::win {

// Reads and sets the real system clock; formats in the user's regional settings.
class SystemClock : public Clock {
 public:
  DateTime LocalNow() override;
  UtcMilliseconds UtcNow() override;
  ClockSetResult SetSystemTimeUtc(UtcMilliseconds utc) override;
  std::string ShortDateText(const DateTime& local) override;
  std::string LongTimeText(const DateTime& local) override;
};

// Never touches the system clock: keeps an offset in memory. Reading gives
// the system time plus the offset, setting changes the offset. With a trace
// path, each setting appends the new offset in milliseconds as a line, so a
// test or benchmark can see how far from the system time it was left.
class SimulatedClock final : public SystemClock {
 public:
  SimulatedClock(long long offsetMilliseconds, std::string tracePath)
      : offsetMilliseconds_(offsetMilliseconds), tracePath_(std::move(tracePath)) {}
  DateTime LocalNow() override;
  UtcMilliseconds UtcNow() override;
  ClockSetResult SetSystemTimeUtc(UtcMilliseconds utc) override;

 private:
  long long offsetMilliseconds_;  // simulated minus system time
  std::string tracePath_;
};

// QueryPerformanceCounter: steady, unaffected by changes of the system clock.
class PerformanceCounterClock final : public MonotonicClock {
 public:
  PerformanceCounterClock();
  std::int64_t Microseconds() override;

 private:
  std::int64_t frequency_;  // counts per second
};

}  // namespace zeto::win
