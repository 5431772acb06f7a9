/*
 * Runs the one-second tick: each Tick rewrites the clock display, counts down a planned automatic
 * retry, starts the automatic request when it is due and ages a running request. The AutomaticMode
 * in env_ is shared with the evaluation of a reply. RequestStarted must be called as each request
 * begins, because only it resets both measures of a request's age.
 */
#include "app/ticker.h"

#include <algorithm>

#include "sync/texts.h"
#include "support/number_conversions.h"

namespace zeto::app {

std::string ClockDisplayText(Clock& clock, const DateTime& local) {
  return clock.LongTimeText(local) + "\r" + clock.ShortDateText(local);
}

std::int32_t AutomaticRetrySeconds(std::optional<int> retryAfter) {
  if (!retryAfter) return kDefaultRetrySeconds;
  // Example: a wait of 0 or less gives 1, 3600 gives 600, and no wait gives 60.
  return std::clamp<std::int32_t>(*retryAfter, 1, kMaxRetrySeconds);
}

void PlanAutomaticRetry(AutomaticMode& automatic, std::optional<int> retryAfter) {
  if (!automatic.active) return;
  automatic.retryInSeconds = AutomaticRetrySeconds(retryAfter);
}

void Ticker::Tick() {
  env_.setClockDisplay(ClockDisplayText(env_.clock, env_.clock.LocalNow()));
  CountDownAutomaticRetry();
  StartAutoRequestIfReady();
  if (env_.requestBusy()) {
    ++requestSeconds_;
    if (requestSeconds_ >= kRequestTimeoutTicks) GiveUpRequest();
  }
}

void Ticker::RequestStarted() {
  requestSeconds_ = 0;
  requestStartedAt_ = MonotonicNow();
}

void Ticker::CheckRequestAge() {
  if (env_.requestBusy() && MonotonicNow() - requestStartedAt_ >= kRequestTimeout) GiveUpRequest();
}

// The transfer itself goes on and is handled if it ends.
void Ticker::GiveUpRequest() {
  env_.ui.SetStatusText(sync::texts::kNoConnection);
  env_.giveUpRequest();
  env_.automatic.requestStarted = false;
}

// A running request (a click) holds the wait: its own outcome decides anew.
void Ticker::CountDownAutomaticRetry() {
  AutomaticMode& automatic = env_.automatic;
  if (automatic.retryInSeconds <= 0) return;
  if (!automatic.active) {
    automatic.retryInSeconds = 0;
    return;
  }
  if (env_.requestBusy()) return;
  // Only idle ticks count; reaching 0 clears requestStarted, and the StartAutoRequestIfReady that
  // follows in the same Tick starts the request again.
  if (--automatic.retryInSeconds == 0) automatic.requestStarted = false;
}

void Ticker::StartAutoRequestIfReady() {
  if (!env_.automatic.active || env_.automatic.requestStarted) return;
  const bool lan = env_.options.UsingLan() != 0;
  if (lan) {
    ++lanWaitSeconds_;
    const double waitMinutes = LeadingNumber(env_.options.Delay());
    // Example: a Delay of 2 minutes waits 120 ticks; lanWaitSeconds_ is not reset here, so this
    // wait runs once per ticker.
    if (waitMinutes * kTicksPerMinute > lanWaitSeconds_) return;
  }
  const std::string address = env_.findInternetAddress();
  if (address.empty() && !lan) return;
  env_.automatic.requestStarted = true;
  env_.startTimeRequest();
}

}  // namespace zeto::app
