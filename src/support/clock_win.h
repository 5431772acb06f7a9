// The system clock, and the simulated clock of the test build.
#pragma once

#include <cstdint>
#include <mutex>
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
  // Starts `offsetMilliseconds` off the system clock and runs `ratePpm`
  // faster than it, as a quartz that is off does.
  explicit SimulatedClock(long long offsetMilliseconds, double ratePpm = 0);
  DateTime LocalNow() override;
  UtcMilliseconds UtcNow() override;
  ClockSetResult SetSystemTimeUtc(UtcMilliseconds utc) override;
  // What the service's rate adjustment adds to the clock's own rate, ppm.
  void SetAdjustmentPpm(double adjustmentPpm);

 private:
  // Anchored anew at each change, so that a change counts from its moment on.
  void Reanchor(UtcMilliseconds system);
  UtcMilliseconds Read(UtcMilliseconds system) const;

  std::mutex mutex_;  // the service reads and adjusts it on several threads
  double offsetMilliseconds_;  // simulated minus system time at the anchor
  UtcMilliseconds anchorSystem_;  // system time of the anchor
  double ratePpm_;  // the clock's own rate beyond the system's
  double adjustmentPpm_ = 0;
};

// QueryPerformanceCounter in microseconds: steady, unaffected by changes of
// the system clock. Safe on any thread; the time base of PerformanceCounterClock.
std::int64_t PerformanceCounterMicroseconds();

class PerformanceCounterClock final : public MonotonicClock {
 public:
  std::int64_t Microseconds() override { return PerformanceCounterMicroseconds(); }
};

}  // namespace zeto::win
