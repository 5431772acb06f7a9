#include "app/ticker.h"

#include "app/texts.h"
#include "support/number_conversions.h"

namespace zeto::app {

std::string ClockDisplayText(Clock& clock, const DateTime& local) {
  return clock.LongTimeText(local) + "\r" + clock.ShortDateText(local);
}

void Ticker::Tick() {
  env_.setClockDisplay(ClockDisplayText(env_.clock, env_.clock.LocalNow()));
  StartAutoRequestIfReady();
  if (env_.state.requestBusy) {
    ++env_.state.requestSeconds;
    if (env_.state.requestSeconds >= kRequestTimeoutTicks) {
      // Given up: the transfer itself goes on and is handled if it ends.
      env_.ui.SetStatusText(texts::kNoConnection);
      env_.state.requestBusy = false;
      env_.state.autoRequestStarted = false;
    }
  }
}

void Ticker::StartAutoRequestIfReady() {
  if (!env_.state.autoStartMode || env_.state.autoRequestStarted) return;
  const bool lan = env_.options.UsingLan() != 0;
  if (lan) {
    ++lanWaitSeconds_;
    const double waitMinutes = LeadingNumber(env_.options.Delay());
    if (waitMinutes * kTicksPerMinute > lanWaitSeconds_) return;
  }
  const std::string address = env_.findInternetAddress();
  if (address.empty() && !lan) return;
  env_.state.autoRequestStarted = true;
  env_.startTimeRequest();
}

}  // namespace zeto::app
