#include "simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include "clock/discipline.h"

namespace zeto::clocksim {
namespace {

// The simulated start: 2025-06-02 00:00:00 UTC, a whole second, so that a
// server's whole seconds are the simulation's whole seconds.
constexpr std::int64_t kStartUtcMs = 1748822400000;
// The build date the core is given: 2025-01-01.
constexpr std::int64_t kBuildDateUtcMs = 1735689600000;
// How long the host waits for a reply that never comes.
constexpr double kGiveUpSeconds = 30;
// Errors are sampled from this time on: the first hour is the start-up.
constexpr std::int64_t kSampleFromSecond = 3600;

// Draws made from the generator itself, so that a seed gives the same run
// with every standard library (their distributions differ).
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // Uniform in [0, 1).
  double Uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  double Exponential(double mean) { return mean <= 0 ? 0 : -mean * std::log(1.0 - Uniform()); }
  // Box-Muller; one of each pair is enough here.
  double Gaussian() {
    const double u = 1.0 - Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.14159265358979323846 * Uniform());
  }

 private:
  std::mt19937_64 engine_;
};

double ChangesUntil(const std::vector<TimedChange>& changes, double trueSeconds) {
  double sum = 0;
  for (const TimedChange& change : changes)
    if (change.atHours * 3600 <= trueSeconds) sum += change.amount;
  return sum;
}

class World {
 public:
  World(const Scenario& scenario, const SimOutput& output)
      : scenario_(scenario),
        output_(output),
        clockRandom_(scenario.run.seed),
        endSecond_(static_cast<std::int64_t>(std::llround(scenario.run.days * 86400))),
        clockErrorSeconds_(scenario.clock.startOffsetSeconds),
        naturalPpm_(scenario.clock.frequencyPpm) {
    // Each server's network its own stream, so that adding a server leaves the others' draws alone.
    for (std::size_t i = 0; i < scenario.servers.size(); ++i)
      networks_.emplace_back(scenario.run.seed * 1000003 + i + 1);
    nextFrequencyStep_ = scenario_.clock.frequencySteps.begin();
    // The start counts as a sampled second: a clock that starts far off is
    // within 1 s one second after its step at the earliest.
    if (std::abs(clockErrorSeconds_) >= 1) lastSecondOutside_ = 0;
    errorsMs_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, endSecond_ - kSampleFromSecond)));
  }

  double Now() const { return trueSeconds_; }
  bool Done() const { return trueSeconds_ >= static_cast<double>(endSecond_); }
  // Clock reading in seconds since the simulated start.
  double ClockSeconds() const { return trueSeconds_ + clockErrorSeconds_; }
  std::int64_t ClockUtcMs() const { return kStartUtcMs + static_cast<std::int64_t>(std::floor(ClockSeconds() * 1000)); }

  void AdvanceTo(double target) {
    while (trueSeconds_ < target) {
      const double nextSecond = static_cast<double>(second_ + 1);
      const double until = std::min(target, nextSecond);
      clockErrorSeconds_ += (naturalPpm_ + slewPpm_) * 1e-6 * (until - trueSeconds_);
      trueSeconds_ = until;
      if (until == nextSecond) OnWholeSecond(++second_);
    }
  }

  void Step(std::int64_t stepMs) {
    if (stepMs == 0) return;
    clockErrorSeconds_ += static_cast<double>(stepMs) / 1000;
    ++result_.steps;
    if (stepMs < 0) {
      ++result_.backwardSteps;
      if (corrected_) ++result_.backwardStepsAfterFirst;
    }
    corrected_ = true;
  }
  void SetSlew(double ppm) {
    slewPpm_ = ppm;
    if (ppm != 0) corrected_ = true;
  }

  double ServerOffsetSeconds(int server) const {
    const ServerSettings& served = scenario_.servers[server];
    return served.offsetSeconds + ChangesUntil(served.jumps, trueSeconds_);
  }

  // One HTTP request to `server`, sent now. Without a reply: false, after
  // the give-up time. With one: the offset the host computes (the named
  // time minus the clock at the exchange's middle) and the round trip.
  struct Exchange {
    bool replied = false;
    double middleSeconds = 0;  // true time (= the host's monotonic clock) at the middle
    double clockMiddleSeconds = 0;
    double offsetMs = 0;
    double roundTripMs = 0;
  };
  Exchange Request(int server) {
    ++requests_;
    const ServerSettings& served = scenario_.servers[server];
    Random& random = networks_[server];
    const double sentAt = trueSeconds_;
    const double clockAtSend = ClockSeconds();
    // Every draw is made whether or not it is used, so that loss does not shift the rest.
    const bool lost = random.Uniform() < served.loss;
    const double upMs = served.delayMs + random.Exponential(served.jitterMs);
    const double downMs = served.delayMs + random.Exponential(served.jitterMs) + served.asymmetryMs;
    Exchange exchange;
    if (lost) {
      AdvanceTo(sentAt + kGiveUpSeconds);
      return exchange;
    }
    AdvanceTo(sentAt + upMs / 1000);
    const double serverSeconds = trueSeconds_ + ServerOffsetSeconds(server);
    const double namedSeconds =
        served.milliseconds ? std::floor(serverSeconds * 1000) / 1000 : std::floor(serverSeconds);
    AdvanceTo(sentAt + (upMs + downMs) / 1000);
    exchange.replied = true;
    exchange.roundTripMs = upMs + downMs;
    exchange.middleSeconds = sentAt + exchange.roundTripMs / 2000;
    exchange.clockMiddleSeconds = clockAtSend + exchange.roundTripMs / 2000;
    exchange.offsetMs = (namedSeconds - exchange.clockMiddleSeconds) * 1000;
    return exchange;
  }

  // Waits until the clock's milliseconds within its second read `millisecond`.
  void WaitForClockMillisecond(int millisecond) {
    const double within = std::fmod(ClockSeconds(), 1.0);
    double wait = millisecond / 1000.0 - (within < 0 ? within + 1 : within);
    if (wait < 0) wait += 1;
    AdvanceTo(trueSeconds_ + wait);
  }

  void CountPoll(const std::vector<int>& trusted) {
    for (const int server : trusted) {
      if (std::abs(ServerOffsetSeconds(server)) > 1) {
        ++result_.followedFalse;
        return;
      }
    }
  }

  void Log(const std::string& line) {
    if (!output_.log) return;
    const auto s = static_cast<std::int64_t>(trueSeconds_);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[Tag %lld %02lld:%02lld:%02lld] ", static_cast<long long>(s / 86400),
                  static_cast<long long>(s / 3600 % 24), static_cast<long long>(s / 60 % 60),
                  static_cast<long long>(s % 60));
    *output_.log << stamp << line << '\n';
  }

  SimResult Finish() {
    SimResult result = result_;
    if (!errorsMs_.empty()) {
      std::vector<double> sorted = errorsMs_;
      std::sort(sorted.begin(), sorted.end());
      const auto at = [&](double share) {
        return sorted[std::min(sorted.size() - 1,
                               static_cast<std::size_t>(share * static_cast<double>(sorted.size())))];
      };
      result.p50Ms = at(0.5);
      result.p99Ms = at(0.99);
      result.maxMs = sorted.back();
    }
    result.requestsPerDay = requests_ / scenario_.run.days;
    if (!outsideLast_) result.secondsToWithin1s = static_cast<double>(lastSecondOutside_ + 1);
    if (lastSecondOutside_ < 0) result.secondsToWithin1s = 0.0;
    return result;
  }

 private:
  void OnWholeSecond(std::int64_t second) {
    const double errorMs = std::abs(clockErrorSeconds_) * 1000;
    if (second >= kSampleFromSecond) errorsMs_.push_back(errorMs);
    outsideLast_ = errorMs >= 1000;
    if (outsideLast_) lastSecondOutside_ = second;
    if (output_.trace && second % 60 == 0) {
      *output_.trace << static_cast<double>(second) / 3600 << ',' << clockErrorSeconds_ * 1000 << '\n';
    }
    if (second % 60 == 0 && scenario_.clock.wanderPpmPerSqrtDay > 0) {
      naturalPpm_ += clockRandom_.Gaussian() * scenario_.clock.wanderPpmPerSqrtDay * std::sqrt(1.0 / 1440);
    }
    while (nextFrequencyStep_ != scenario_.clock.frequencySteps.end() &&
           nextFrequencyStep_->atHours * 3600 <= static_cast<double>(second)) {
      naturalPpm_ += nextFrequencyStep_->amount;
      ++nextFrequencyStep_;
    }
  }

  const Scenario& scenario_;
  SimOutput output_;
  Random clockRandom_;
  std::vector<Random> networks_;
  std::int64_t endSecond_;
  double trueSeconds_ = 0;    // true time since the start
  std::int64_t second_ = 0;   // whole seconds of true time passed
  double clockErrorSeconds_;  // clock minus true time
  double naturalPpm_;         // the clock's own rate error now
  double slewPpm_ = 0;        // the rate the host set beyond nominal
  std::vector<TimedChange>::const_iterator nextFrequencyStep_;
  std::vector<double> errorsMs_;
  bool outsideLast_ = false;
  std::int64_t lastSecondOutside_ = -1;
  bool corrected_ = false;
  int requests_ = 0;
  SimResult result_;
};

void RunDiscipline(const Scenario& scenario, World& world) {
  clock::DisciplineSettings settings;
  for (const ServerSettings& server : scenario.servers) settings.serverNames.push_back(server.name);
  settings.longestPollSeconds = scenario.run.intervalHours * 3600;
  settings.buildDateUtcMs = kBuildDateUtcMs;
  settings.machineId = "clocksim";
  clock::Discipline discipline(settings, "");
  bool polling = false;
  while (!world.Done()) {
    const clock::Instruction next = discipline.Tick(world.Now(), world.ClockUtcMs());
    world.Step(next.stepMs);
    world.SetSlew(next.slewPpm);
    for (const std::string& line : next.logLines) world.Log(line);
    if (next.request) {
      polling = true;
      const clock::RequestOrder& order = *next.request;
      if (order.sendAtClockMillisecond >= 0) world.WaitForClockMillisecond(order.sendAtClockMillisecond);
      const World::Exchange exchange = world.Request(order.server);
      if (!exchange.replied) {
        discipline.OnLost(order.server, world.Now());
        continue;
      }
      clock::Reply reply;
      reply.server = order.server;
      reply.atMonoSeconds = exchange.middleSeconds;
      reply.clockUtcMs = kStartUtcMs + std::llround(exchange.clockMiddleSeconds * 1000);
      reply.offsetMs = exchange.offsetMs;
      reply.roundTripMs = exchange.roundTripMs;
      reply.milliseconds = scenario.servers[order.server].milliseconds;
      discipline.OnReply(reply);
      continue;
    }
    if (polling) {
      polling = false;
      world.CountPoll(discipline.TrustedServers());
    }
    world.AdvanceTo(std::max(next.wakeAtMonoSeconds, world.Now() + 0.001));
  }
}

// Today's service: every interval two requests to the first server, the
// first reply thrown away, the clock set to the second (a whole-second reply
// is taken as the middle of its second); a failure tries again after 15 minutes.
void RunStepping(const Scenario& scenario, World& world) {
  const double interval = scenario.run.intervalHours * 3600;
  double due = 0;
  while (!world.Done()) {
    world.AdvanceTo(due);
    if (world.Done()) break;
    const World::Exchange first = world.Request(0);
    World::Exchange second;
    if (first.replied) second = world.Request(0);
    if (!second.replied) {
      due = world.Now() + std::min(interval, 15.0 * 60);
      continue;
    }
    const double halfSecondMs = scenario.servers[0].milliseconds ? 0 : 500;
    // The clock is set when the reply arrives: to the named time plus half the round trip.
    world.Step(std::llround(second.offsetMs + halfSecondMs));
    world.CountPoll({0});
    due += interval;
    if (due <= world.Now()) due = world.Now() + interval;
  }
}

}  // namespace

SimResult RunSimulation(const Scenario& scenario, const SimOutput& output) {
  World world(scenario, output);
  if (scenario.run.stepMode)
    RunStepping(scenario, world);
  else
    RunDiscipline(scenario, world);
  return world.Finish();
}

std::string ResultJson(const SimResult& r) {
  char buffer[512];
  char within[32] = "null";
  if (r.secondsToWithin1s) std::snprintf(within, sizeof within, "%.0f", *r.secondsToWithin1s);
  std::snprintf(buffer, sizeof buffer,
                "{\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f,\"steps\":%d,\"backward_steps\":%d,"
                "\"backward_steps_after_first\":%d,\"requests_per_day\":%.2f,\"followed_false\":%d,"
                "\"seconds_to_within_1s\":%s}",
                r.p50Ms, r.p99Ms, r.maxMs, r.steps, r.backwardSteps, r.backwardStepsAfterFirst, r.requestsPerDay,
                r.followedFalse, within);
  return buffer;
}

}  // namespace zeto::clocksim
