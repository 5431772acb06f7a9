// When the service synchronises by itself: once the network is there after
// the service starts or the computer resumes from standby (the rule of the
// automatic mode: in a LAN after the LAN delay, otherwise once the computer
// has a public address), and then every interval. Requests from the tray
// program come on top (they go through the SyncBroker).
#pragma once

#include <functional>
#include <string>

#include "service/sync_broker.h"

namespace zeto::svc {

inline constexpr int kDefaultIntervalHours = 24;

struct ScheduleSettings {
  bool lan = true;
  int lanDelayMinutes = 0;
  int intervalHours = kDefaultIntervalHours;
};

// After a synchronisation that did not set the clock the next try comes this
// soon (or after the interval, if that is shorter): at start-up the network
// or the time service may not be ready yet.
inline constexpr Seconds kRetrySeconds = 15 * 60;

class Schedule {
 public:
  enum class Phase { WaitingForNetwork, Running, WaitingForInterval };

  Schedule(ScheduleSettings settings, Seconds now) : settings_(settings), waitStart_(now) {}

  // Called about once a second; true when a synchronisation is to start now.
  // `findInternetAddress` is asked only when the rule needs it.
  bool Due(Seconds now, const std::function<std::string()>& findInternetAddress);
  // Any synchronisation that ended, scheduled or requested by a client.
  void Finished(bool clockSet, Seconds now);
  // Back from standby: wait for the network again.
  void Resumed(Seconds now);
  // New settings (an administrator changed them); the phase stays.
  void Change(const ScheduleSettings& settings) { settings_ = settings; }

  Phase CurrentPhase() const { return phase_; }
  Seconds NextDue() const { return nextDue_; }

 private:
  bool NetworkReady(Seconds now, const std::function<std::string()>& findInternetAddress) const;

  ScheduleSettings settings_;
  Phase phase_ = Phase::WaitingForNetwork;
  Seconds waitStart_;
  Seconds nextDue_ = 0;
};

}  // namespace zeto::svc
