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
// the system time plus the offset, setting changes the offset.
class SimulatedClock final : public SystemClock {
 public:
  explicit SimulatedClock(long long offsetMilliseconds) : offsetMilliseconds_(offsetMilliseconds) {}
  DateTime LocalNow() override;
  UtcMilliseconds UtcNow() override;
  ClockSetResult SetSystemTimeUtc(UtcMilliseconds utc) override;

 private:
  long long offsetMilliseconds_;  // simulated minus system time
};

// QueryPerformanceCounter in microseconds: steady, unaffected by changes of
// the system clock. Safe on any thread; the time base of PerformanceCounterClock.
std::int64_t PerformanceCounterMicroseconds();

class PerformanceCounterClock final : public MonotonicClock {
 public:
  std::int64_t Microseconds() override { return PerformanceCounterMicroseconds(); }
};

}  // namespace zeto::win
