// The clock discipline: learns the clock's rate from time servers' answers,
// slews small offsets away, steps large ones, and decides when to ask whom.
// The host (the service, the simulator) drives it with plain values and does
// what it says; it never touches a clock itself.
//
// Units and signs, once for the whole file:
// - times on the host's monotonic clock are seconds (`...MonoSeconds`); the
//   host's clock readings are UTC milliseconds since 1970 (`...UtcMs`);
// - an offset is server time minus clock time in milliseconds: positive when
//   the clock is behind;
// - a step moves the clock by that many milliseconds (positive: forward);
// - a slew rate is ppm beyond the clock's nominal rate (positive: the clock
//   runs faster than it would by itself); the clock adapter turns it into
//   the system's units.
//
// The host's loop:
//   for (;;) {
//     Instruction next = discipline.Tick(monoNow, clockNow);
//     step by next.stepMs (if not 0), set the slew rate to next.slewPpm,
//     write next.logLines;
//     if (next.request) { send it (at its millisecond, if it names one), then
//       OnReply(...) or OnLost(...) and go round again at once; }
//     else wait until next.wakeAtMonoSeconds;
//   }
// and, now and then, stores SavedState() in its data folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/frequency_estimator.h"
#include "clock/sample_filter.h"

namespace zeto::clock {

// The most servers the discipline asks.
inline constexpr int kMaxServers = 8;
// The most HTTP requests in any 24 hours, to all servers together, lost ones included.
inline constexpr int kMaxRequestsPerDay = 100;
// The shortest time between polls.
inline constexpr double kShortestPollSeconds = 15 * 60;
// From this offset on the clock is stepped; below it, slewed.
inline constexpr double kStepFromMs = 1000;
// The fastest phase correction, beyond the learned rate.
inline constexpr double kMaxPhaseSlewPpm = 500;

struct DisciplineSettings {
  std::vector<std::string> serverNames;   // the servers as the log names them; a server's number is its place here
  double longestPollSeconds = 24 * 3600;  // the administrator's `Intervall`: polls at most this far apart
  std::int64_t buildDateUtcMs = 0;        // the program's build date: a clock reading earlier is wrong
  std::string machineId;                  // this machine's identity (MachineGuid): the saved state must carry it
};

// A request the host is to send now.
struct RequestOrder {
  int server = 0;                   // which server
  int sendAtClockMillisecond = -1;  // wait until the clock's milliseconds within its second read this (0-999); -1: at once
};

// A server's answer to a request.
struct Reply {
  int server = 0;                // which server answered
  double atMonoSeconds = 0;      // the middle of the exchange (request sent plus half the round trip)
  std::int64_t clockUtcMs = 0;   // the clock at that middle
  double offsetMs = 0;           // the time the reply names minus the clock at that middle; a reply in
                                 // whole seconds names the start of its second (no half second added)
  double roundTripMs = 0;        // from the request leaving to the reply arriving
  bool milliseconds = true;      // whether the reply named milliseconds
};

// Something the host may want to report beyond the log (an event log, a
// monitor); the log lines say the same in words.
struct Notice {
  enum class Kind { Stepped, ServerDropped, JumpRefused, NoMajority };
  Kind kind = Kind::Stepped;
  int server = -1;  // ServerDropped: which server
  int count = 0;    // NoMajority: how many servers agree
  double ms = 0;    // Stepped: the step; ServerDropped: how far it was from the others; JumpRefused: the jump
};

// How the last finished poll ended.
struct PollReport {
  int number = 0;               // polls finished so far; 0: none yet
  bool answered = false;        // some server answered
  bool followed = false;        // the clock followed the servers (a majority agreed and nothing was refused)
  double offsetMs = 0;          // what the servers said the clock was off, before any correction
  double roundTripMs = 0;       // the shortest round trip of the poll's answers
  std::int64_t stepMs = 0;      // the step it made; 0 when the offset is slewed away
};

// What the host is to do now.
struct Instruction {
  std::int64_t stepMs = 0;               // step the clock by this first; 0: no step
  double slewPpm = 0;                    // then run the clock at this rate beyond nominal
  std::optional<RequestOrder> request;   // send this now and report the outcome; then call Tick again at once
  double wakeAtMonoSeconds = 0;          // without a request: call Tick again at this time
  std::vector<std::string> logLines;     // lines for the log, in German
  std::vector<Notice> notices;           // the same, for reports beyond the log
};

class Discipline {
 public:
  // `savedState` is what SavedState() gave earlier (empty: none); a state of
  // another machine or one that cannot be read is not used.
  Discipline(DisciplineSettings settings, std::string_view savedState);

  Instruction Tick(double nowMonoSeconds, std::int64_t clockUtcMs);
  void OnReply(const Reply& reply);
  // The request to `server` got no usable reply (the host gave up on it).
  void OnLost(int server, double atMonoSeconds);

  // Someone asked for the time now: the next poll starts at the next Tick,
  // within the request budget.
  void PollNow(double nowMonoSeconds);
  const PollReport& LastPoll() const { return lastPoll_; }

  // What to keep across restarts: the learned rate and when the clock last agreed.
  std::string SavedState() const;

  // The servers the clock followed at the last poll, ascending; empty while it follows no one.
  const std::vector<int>& TrustedServers() const { return trusted_; }
  double RateCorrectionPpm() const { return rateCorrectionPpm_; }
  double PollSeconds() const { return pollSeconds_; }

 private:
  // One server as the discipline knows it.
  struct Track {
    bool wholeSeconds = false;        // its replies name whole seconds
    bool dropped = false;             // it disagreed with the others at the last poll
    RoundTripHistory roundTrips;      // its recent round trips
    SecondBoundaryBracket boundary;   // for whole seconds: where its second starts
    int issued = 0;                   // requests sent to it in this poll
    int lost = 0;                     // of them, lost
    struct Answer {
      double freeOffsetMs = 0;        // offset plus the corrections applied by then
      double roundTripMs = 0;
    };
    std::vector<Answer> answers;      // its answers in this poll
  };

  double AppliedMsAt(double monoSeconds) const;
  void AdvanceTo(double nowMonoSeconds);
  std::optional<RequestOrder> NextRequest(double nowMonoSeconds);
  void StartPoll(double nowMonoSeconds);
  void FinishPoll(double nowMonoSeconds, std::int64_t clockUtcMs);
  void Hold(double nowMonoSeconds);
  void Step(double offsetMs, double nowMonoSeconds);
  void Correct(double freeOffsetMs, double errorMs, double nowMonoSeconds);
  int PlannedRequestsPerPoll() const;
  double ShortestPollSeconds() const;
  bool BudgetLeft(double nowMonoSeconds);
  void Log(std::string line) { log_.push_back(std::move(line)); }
  void Notify(Notice notice) { notices_.push_back(notice); }

  DisciplineSettings settings_;
  std::vector<Track> tracks_;
  FrequencyEstimator estimator_;

  bool started_ = false;                 // Tick was called
  double rateCorrectionPpm_ = 0;         // the clock's learned rate correction (frequency_estimator.h)
  double rateErrorPpm_ = 50;             // its standard error; a quartz is typically this far off, unlearned
  double slewPpm_ = 0;                   // the rate the host was told to run the clock at
  double appliedMs_ = 0;                 // every correction so far (steps and slews), up to appliedAtMonoSeconds_
  double appliedAtMonoSeconds_ = 0;      // the time appliedMs_ holds for
  double phaseEndMonoSeconds_ = 0;       // when the current phase correction is done (slew back to the learned rate)
  double nextPollMonoSeconds_ = 0;       // when to poll next
  double pollSeconds_ = kShortestPollSeconds;  // the current interval between polls
  struct RatePoint {
    double atMonoSeconds = 0;
    double ratePpm = 0;
  };
  std::vector<RatePoint> rateHistory_;   // the learned rate after each poll of the last 24 hours
  bool polling_ = false;                 // a poll's requests are under way
  std::vector<double> requestTimes_;     // when each request of the last 24 hours was sent
  std::int64_t lastAgreementUtcMs_ = 0;  // true time when the clock last agreed with the servers; 0: never
  bool majority_ = true;                 // the servers agreed at the last poll
  bool behindLogged_ = false;            // the clock-behind line was written for this episode
  double refusedJumpMs_ = 0;             // the jump last refused (logged once)
  bool budgetLogged_ = false;            // the budget line was written for this episode
  std::int64_t pendingStepMs_ = 0;       // a step the host has yet to make
  std::vector<int> trusted_;
  std::vector<std::string> log_;         // lines the host has yet to write
  std::vector<Notice> notices_;          // notices the host has yet to hear
  PollReport lastPoll_;
};

}  // namespace zeto::clock
