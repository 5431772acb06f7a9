// What the service does with the clock between the tray program's requests:
// it disciplines it (clock/discipline.h through DisciplineHost) from the
// configured time servers, or, on a domain member, whose clock the domain
// keeps, only measures how far it is off, once per interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "clock/discipline.h"
#include "service/clock_rate.h"
#include "service/discipline_host.h"
#include "service/machine_settings.h"
#include "service/pipe_protocol.h"
#include "service/service_events.h"
#include "service/time_probe.h"
#include "support/log_file.h"
#include "support/platform.h"

namespace zeto::svc {

struct ClockKeeperParts {
  Clock& clock;
  ClockRate* rate = nullptr;
  MonotonicClock& monotonic;  // the clock the probes' timing is noted on
  LogFile& log;
  // The settings as they stand now (read at each poll: an administrator's or
  // a policy's change counts from the next one).
  std::function<MachineSettings()> readSettings;
  // One request to `server` (one entry of the list) with these settings.
  std::function<ProbeAnswer(const std::string& server, const MachineSettings& settings)> ask;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<bool()> stopping;
  std::function<std::string()> loadState;
  std::function<void(const std::string&)> storeState;
  // Where the events for Windows' event log go; none: nowhere.
  EventSink* events = nullptr;
  std::string machineId{};
  std::int64_t buildDateUtcMs = 0;
  bool measureOnly = false;  // a domain member: measure and log, never correct
};

class ClockKeeper {
 public:
  explicit ClockKeeper(ClockKeeperParts parts);
  ~ClockKeeper();
  ClockKeeper(const ClockKeeper&) = delete;
  ClockKeeper& operator=(const ClockKeeper&) = delete;

  // Until Start the keeper waits (for the network); Start polls at once.
  bool Started() const { return started_; }
  void Start();
  // Something is to be done now (RunIfDue would poll, step or change the rate).
  bool Due() const;
  // About once a second: whatever is due.
  void RunIfDue();
  // Polls (or measurements) finished so far, and the outcome of the last one.
  int PollsFinished() const { return pollsFinished_; }
  const Outcome& LastOutcome() const { return lastOutcome_; }
  // A client asked for the time: a poll now (a measurement in a domain), and its outcome.
  Outcome PollNow();
  // About once a second, whatever else happens: once a day the slewing's
  // summary; once the clock has gone unconfirmed for twice the interval
  // (the network never came, say), a warning.
  void Watch();
  // Back from standby: the clock may have run free for hours. The keeper
  // waits again until Start, which polls at once.
  void Resumed();
  // The clock's own rate again: nobody corrects it any more.
  void Stop();

 private:
  double NowSeconds() const { return static_cast<double>(parts_.monotonic.Microseconds()) / 1e6; }
  // The host for the settings as they stand; made anew when the servers or the interval changed.
  void UpdateHost(const MachineSettings& settings);
  Outcome Measure(const MachineSettings& settings);
  // After the host ran: counts and logs the poll it finished, if it did.
  void NotePoll(bool requested);
  // What the discipline noticed, and the outcome of each poll, as events.
  void ReportNotice(const clock::Notice& notice);
  void ReportOutcome(const Outcome& outcome);
  void Report(const Event& event) {
    if (parts_.events != nullptr) parts_.events->Report(event);
  }

  ClockKeeperParts parts_;
  MachineSettings settings_;  // as read for the running poll
  std::unique_ptr<DisciplineHost> host_;
  bool started_ = false;
  bool firstPollLogged_ = false;
  int hostPolls_ = 0;  // the host's poll number last noted
  int pollsFinished_ = 0;
  Outcome lastOutcome_;
  bool failureReported_ = false;   // this run of failures was reported
  double lastSuccessSeconds_ = 0;  // when the clock was last set or confirmed (or the keeper made)
  bool silenceReported_ = false;   // the warning for this silence was reported
  double dayStartSeconds_ = 0;     // the summary's day
  double largestOffsetMs_ = 0;     // of the polls that day
  int requestsToday_ = 0;
  double wakeAtSeconds_ = 0;
};

}  // namespace zeto::svc
