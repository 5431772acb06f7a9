// The system clock's rate under the service's control: the adjustment
// Windows adds at each clock update. From Windows 10 on in the finer units of
// SetSystemTimeAdjustmentPrecise (looked up at run time: older systems, and
// mingw's headers, lack it); before that with SetSystemTimeAdjustment, whose
// coarse unit is reached on average by alternating neighbouring values.
#pragma once

#include <windows.h>

#include <memory>

#include "service/clock_rate.h"
#include "support/clock_win.h"

namespace zeto::win {

class SystemClockRate final : public svc::ClockRate {
 public:
  // Nothing when the system does not tell its clock update or refuses the right.
  static std::unique_ptr<SystemClockRate> Open();
  ~SystemClockRate() override { Release(); }

  bool SetRatePpm(double ratePpm) override;
  void Release() override;
  void Tick() override;
  double ResolutionPpm() const override { return dither_.ResolutionPpm(); }
  // Which interface sets the rate: for the service's log.
  bool Precise() const { return setPrecise_ != nullptr; }

 private:
  using SetPreciseFunction = BOOL(WINAPI*)(DWORD64, BOOL);
  SystemClockRate(SetPreciseFunction setPrecise, DWORD64 incrementUnits)
      : setPrecise_(setPrecise), dither_(incrementUnits) {}
  bool Apply(DWORD64 adjustmentUnits);

  SetPreciseFunction setPrecise_;
  svc::AdjustmentDither dither_;
  bool adjusting_ = false;
};

// The service test build's: it changes the simulated clock's rate, never the system's.
class SimulatedClockRate final : public svc::ClockRate {
 public:
  explicit SimulatedClockRate(SimulatedClock& clock) : clock_(clock) {}
  bool SetRatePpm(double ratePpm) override {
    clock_.SetAdjustmentPpm(ratePpm);
    return true;
  }
  void Release() override { clock_.SetAdjustmentPpm(0); }
  void Tick() override {}
  double ResolutionPpm() const override { return 0.001; }

 private:
  SimulatedClock& clock_;
};

}  // namespace zeto::win
