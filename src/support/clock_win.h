// The system clock, and the simulated clock of the test build.
#pragma once

#include "support/platform.h"

namespace zeto::win {

// Reads and sets the real system clock; formats in the user's regional settings.
class SystemClock : public Clock {
 public:
  DateTime LocalNow() override;
  ClockSetResult SetSystemTimeUtc(const DateTime& utc) override;
  std::string ShortDateText(const DateTime& local) override;
  std::string LongTimeText(const DateTime& local) override;
};

// Never touches the system clock: keeps an offset in memory. Reading gives
// the system time plus the offset, setting changes the offset.
class SimulatedClock final : public SystemClock {
 public:
  explicit SimulatedClock(long long offsetSeconds) : offsetSeconds_(offsetSeconds) {}
  DateTime LocalNow() override;
  ClockSetResult SetSystemTimeUtc(const DateTime& utc) override;

 private:
  long long offsetSeconds_;
};

}  // namespace zeto::win
