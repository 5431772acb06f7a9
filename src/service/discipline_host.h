// The service's side of the clock discipline (clock/discipline.h): it asks
// the time servers what the discipline orders, steps the clock and sets its
// rate as it says, writes its log lines and keeps its learned state. Runs on
// the service's one synchronisation thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/discipline.h"
#include "service/clock_rate.h"
#include "service/pipe_protocol.h"
#include "service/time_probe.h"
#include "support/log_file.h"
#include "support/platform.h"

namespace zeto::svc {

struct DisciplineHostParts {
  Clock& clock;
  ClockRate* rate = nullptr;  // none: the clock is only stepped
  MonotonicClock& monotonic;
  LogFile& log;
  // One request to server number N (its place in the list), to its end.
  std::function<ProbeAnswer(int server)> ask;
  // Waits about this long (the time a request is aimed at).
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<bool()> stopping;
  // The learned state, to keep across restarts; called when it changed.
  std::function<void(const std::string&)> store;
  // What the discipline noticed, beyond its log lines (event log).
  std::function<void(const clock::Notice&)> notice;
};

// Why a poll got no answer: every time service said it did not know the time (503).
struct PollFailure {
  bool unsynchronised = false;
  std::optional<int> retryAfterSeconds{};
  bool otherFailure = false;  // a request failed otherwise, or one answered
};

class DisciplineHost {
 public:
  DisciplineHost(DisciplineHostParts parts, clock::DisciplineSettings settings, std::string_view savedState);

  // Does what is due now (a poll, a step, a new rate) and returns the
  // monotonic seconds at which to call again.
  double Run();
  // A client asked for the time: poll at the next Run.
  void PollNow();

  const clock::PollReport& LastPoll() const { return lastPoll_; }
  const PollFailure& LastPollFailure() const { return last_; }
  // The system's error number when the last step was refused; 0 otherwise.
  unsigned long StepError() const { return stepError_; }
  std::string SavedState() const { return discipline_.SavedState(); }
  const clock::DisciplineSettings& Settings() const { return settings_; }
  // The servers the clock followed at the last poll, by name.
  std::vector<std::string> TrustedNames() const;
  double RateCorrectionPpm() const { return discipline_.RateCorrectionPpm(); }

 private:
  double NowSeconds() { return static_cast<double>(parts_.monotonic.Microseconds()) / 1e6; }
  void Apply(const clock::Instruction& instruction);
  void WaitForClockMillisecond(int millisecond);
  void Ask(int server);

  DisciplineHostParts parts_;
  clock::DisciplineSettings settings_;
  clock::Discipline discipline_;
  clock::PollReport lastPoll_;
  int lastPollNumber_ = 0;     // the discipline's number of lastPoll_
  std::vector<bool> failing_;  // per server: its failure is logged, until it answers again
  // Of the poll under way and of the last one: whether every request failed
  // with a 503, and the longest wait one asked for.
  PollFailure current_;
  PollFailure last_;
  std::optional<double> ratePpm_;  // the rate last set
  bool rateRefusedLogged_ = false;
  unsigned long stepError_ = 0;
  std::string storedState_;
};

// The log lines of a poll that kept the clock as it was (a step writes its own).
void LogPollWithoutStep(const clock::PollReport& poll, LogFile& log);

// The pipe's answer after a poll a client asked for: the clock stepped or
// kept right (with the time of day, as the program shows it), or why not.
Outcome OutcomeOfPoll(const clock::PollReport& poll, const PollFailure& failure, unsigned long stepError, Clock& clock);

}  // namespace zeto::svc
