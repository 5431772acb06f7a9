// The one-second tick: clock display, automatic synchronisation and the
// give-up of a request that takes too long.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "settings/options_model.h"
#include "support/module_state.h"
#include "support/platform.h"

namespace zeto::app {

inline constexpr std::int32_t kRequestTimeoutTicks = 30;
inline constexpr std::int32_t kTicksPerMinute = 60;

struct TickEnvironment {
  ModuleState& state;
  Ui& ui;
  Clock& clock;
  const settings::OptionsModel& options;
  std::function<void(const std::string& text)> setClockDisplay;
  std::function<std::string()> findInternetAddress;
  std::function<void()> startTimeRequest;
};

// Time on the first line, date on the second, separated by a carriage return.
std::string ClockDisplayText(Clock& clock, const DateTime& local);

class Ticker {
 public:
  explicit Ticker(TickEnvironment environment) : env_(std::move(environment)) {}

  void Tick();
  void StartAutoRequestIfReady();

 private:
  TickEnvironment env_;
  std::int32_t lanWaitSeconds_ = 0;
};

}  // namespace zeto::app
