/*
 * Decides when the service synchronises by itself, with a three-phase state. Due moves from
 * waiting for the network or for the interval to Running when its rule holds. Finished sets the
 * next due time. Resumed starts the network wait and the LAN delay over.
 */
#include "service/schedule.h"

#include <algorithm>

namespace zeto::svc {

namespace {

constexpr Seconds kSecondsPerMinute = 60;
constexpr Seconds kSecondsPerHour = 3600;

}  // namespace

bool Schedule::NetworkReady(Seconds now, const std::function<std::string()>& findInternetAddress) const {
  // In a LAN the delay counts from waitStart_. For example, a 5-minute delay after waitStart_ 100
  // is ready at 400.
  if (settings_.lan) return now - waitStart_ >= settings_.lanDelayMinutes * kSecondsPerMinute;
  return !findInternetAddress().empty();
}

bool Schedule::Due(Seconds now, const std::function<std::string()>& findInternetAddress) {
  switch (phase_) {
    case Phase::Running:
      return false;
    case Phase::WaitingForNetwork:
      if (!NetworkReady(now, findInternetAddress)) return false;
      break;
    case Phase::WaitingForInterval:
      if (now < nextDue_) return false;
      // Without LAN the rule of the automatic mode holds at every run: no
      // public address, no request.
      if (!settings_.lan && findInternetAddress().empty()) return false;
      break;
  }
  phase_ = Phase::Running;
  return true;
}

void Schedule::Finished(bool clockSet, Seconds now) {
  const Seconds interval = settings_.intervalHours * kSecondsPerHour;
  phase_ = Phase::WaitingForInterval;
  // With 24 hours, a set clock waits 86400 s; a failure waits min(86400, 900) = 900 s.
  nextDue_ = now + (clockSet ? interval : std::min(interval, kRetrySeconds));
}

void Schedule::Resumed(Seconds now) {
  phase_ = Phase::WaitingForNetwork;
  waitStart_ = now;
}

}  // namespace zeto::svc
