// The one-second tick: clock display, automatic synchronisation and the
// give-up of a request that takes too long.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "settings/options_model.h"
#include "support/platform.h"
#include "sync/sync_session.h"

namespace zeto::app {

inline constexpr std::int32_t kRequestTimeoutTicks = sync::kRequestTimeoutSeconds;
inline constexpr std::int32_t kTicksPerMinute = 60;
// The same give-up by the monotonic clock, for when ticks are held up.
inline constexpr std::chrono::microseconds kRequestTimeout = std::chrono::seconds(kRequestTimeoutTicks);
// How long the automatic mode waits before it asks a time service again that
// did not know the time: when it named no wait, and at most, whatever it named.
inline constexpr std::int32_t kDefaultRetrySeconds = 60;
inline constexpr std::int32_t kMaxRetrySeconds = 10 * kTicksPerMinute;

// The automatic mode's state; the program owns it, the ticker and the
// evaluation of a reply change it.
struct AutomaticMode {
  bool active = false;          // started with /AUTOSTART and not yet done
  bool requestStarted = false;  // the automatic request has been started
  // Ticks until the automatic request is started again; 0: none planned.
  std::int32_t retryInSeconds = 0;
};

// The wait before the automatic request is asked again, from the seconds the
// time service named (Retry-After), at least one tick.
std::int32_t AutomaticRetrySeconds(std::optional<int> retryAfter);
// The time service did not know the time: the automatic mode, while it is
// on, asks again after the wait. A click meanwhile may still synchronise.
void PlanAutomaticRetry(AutomaticMode& automatic, std::optional<int> retryAfter);

struct TickEnvironment {
  AutomaticMode& automatic;
  Ui& ui;
  Clock& clock;
  const settings::OptionsModel& options;
  std::function<void(const std::string& text)> setClockDisplay;
  std::function<std::string()> findInternetAddress;
  std::function<void()> startTimeRequest;
  // Whether a request runs that has not been given up, and giving it up.
  std::function<bool()> requestBusy;
  std::function<void()> giveUpRequest;
  // Never set, never jumps: measures the age of a request.
  MonotonicClock& monotonic;
};

// Time on the first line, date on the second, separated by a carriage return.
std::string ClockDisplayText(Clock& clock, const DateTime& local);

class Ticker {
 public:
  explicit Ticker(TickEnvironment environment) : env_(std::move(environment)) {}

  void Tick();
  void StartAutoRequestIfReady();
  // A request has started: its age is 0.
  void RequestStarted();
  // An event of the running transfer: gives the request up when its time is
  // over although the ticks that count it were held up (a timer is only
  // delivered while no posted message waits).
  void CheckRequestAge();

 private:
  void GiveUpRequest();
  void CountDownAutomaticRetry();
  std::chrono::microseconds MonotonicNow() { return std::chrono::microseconds(env_.monotonic.Microseconds()); }

  TickEnvironment env_;
  std::int32_t lanWaitSeconds_ = 0;
  // Age of the running request in ticks, and when it started by the monotonic clock.
  std::int32_t requestSeconds_ = 0;
  std::chrono::microseconds requestStartedAt_{0};
};

}  // namespace zeto::app
