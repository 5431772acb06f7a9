/*
 * Drives the clock discipline through a simulated host. FakeHost calls Tick in a loop and applies
 * each returned step and slew to a clock error that it integrates over monotonic time. It answers
 * each requested poll with that server's offset from the current clock, or reports the request
 * lost after 30 s. The tests then read the recorded steps, slew, log lines and request times. From
 * these they check the step threshold, rate learning, the rules for accepting large jumps,
 * majority voting, the request budget and the saved-state round trip.
 */
#include "clock/discipline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zeto::clock {
namespace {

// True UTC at monotonic zero; ClockUtcMs adds elapsed monotonic time and the clock error to it.
constexpr std::int64_t kNowUtcMs = 1748822400000;     // 2025-06-02
// The build date passed into the settings; it lies before kNowUtcMs, so a clock near true time is
// past it unless a test passes a later one.
constexpr std::int64_t kBuildUtcMs = 1735689600000;   // 2025-01-01
// A double, so that multiples such as 55 * kDayMs stay in floating point like the other offsets.
constexpr double kDayMs = 86'400'000;

// The host's side, with a clock whose error the test sets and servers that
// answer over a clean 20 ms path with their own offsets.
struct FakeHost {
  // Declared before serverOffsetMs, so it is constructed first and reads offsets.size() before the
  // constructor moves offsets away.
  Discipline discipline;
  // Monotonic seconds since the start; only Advance moves it.
  double monoSeconds = 0;
  double clockErrorMs = 0;             // clock minus true time
  double naturalPpm = 0;               // the clock's own rate error (positive: fast)
  double slewPpm = 0;                  // as the discipline set it
  std::vector<double> serverOffsetMs;  // each server's clock minus true time
  std::vector<bool> serverLost;        // servers whose requests get no reply
  // Each nonzero step, in ms, in the order the discipline asked for them.
  std::vector<std::int64_t> steps;
  std::vector<std::string> log;
  // Monotonic second at which each request was handed out, whether it was later answered or lost.
  std::vector<double> requestTimes;

  FakeHost(std::vector<double> offsets, std::string state = "", std::int64_t buildDate = kBuildUtcMs)
      : discipline(Settings(offsets.size(), buildDate), state), serverOffsetMs(std::move(offsets)) {
    // Every server starts reachable; tests flip entries to make one server drop all its requests.
    serverLost.assign(serverOffsetMs.size(), false);
  }
  // One name per configured server, numbered from 1, so server index 1 appears in logs as zeit2.
  static DisciplineSettings Settings(std::size_t servers, std::int64_t buildDate) {
    DisciplineSettings settings;
    for (std::size_t i = 0; i < servers; ++i) settings.serverNames.push_back("zeit" + std::to_string(i + 1));
    settings.buildDateUtcMs = buildDate;
    settings.machineId = "{guid-1}";
    return settings;
  }
  // Rounds to whole ms: at monoSeconds 1.5 with an error of -999 ms, it gives kNowUtcMs + 501.
  std::int64_t ClockUtcMs() const { return kNowUtcMs + std::llround(monoSeconds * 1000 + clockErrorMs); }
  void Advance(double seconds) {
    // ppm times seconds / 1000 is ms: 35 ppm over 1000 s adds 35 ms.
    clockErrorMs += (naturalPpm + slewPpm) * seconds / 1000;
    monoSeconds += seconds;
  }
  // Each pass takes one Tick, then either sleeps toward its wake time or completes one exchange,
  // until monotonic time reaches the end.
  void Run(double seconds) {
    const double end = monoSeconds + seconds;
    while (monoSeconds < end) {
      const Instruction next = discipline.Tick(monoSeconds, ClockUtcMs());
      if (next.stepMs != 0) steps.push_back(next.stepMs);
      // A step moves the error by the same amount, so a step of minus the error brings it to zero.
      clockErrorMs += static_cast<double>(next.stepMs);
      // The new slew replaces the old one and acts through Advance from here on.
      slewPpm = next.slewPpm;
      log.insert(log.end(), next.logLines.begin(), next.logLines.end());
      if (!next.request) {
        // At least 1 ms, so the loop moves forward even when the wake time is now or already past;
        // at most just past end, so Run stops near its limit.
        Advance(std::clamp(next.wakeAtMonoSeconds - monoSeconds, 0.001, end - monoSeconds + 0.001));
        continue;
      }
      const int server = next.request->server;
      requestTimes.push_back(monoSeconds);
      // A lost request costs 30 s of waiting before OnLost, so unreachable servers still advance
      // time and fill requestTimes.
      if (serverLost[server]) {
        Advance(30);
        discipline.OnLost(server, monoSeconds);
        continue;
      }
      // The request and the reply each take 10 ms, matching the 20 ms round trip, and the clock is
      // read at the midpoint.
      Reply reply;
      reply.server = server;
      reply.roundTripMs = 20;
      Advance(0.010);
      reply.atMonoSeconds = monoSeconds;
      reply.clockUtcMs = ClockUtcMs();
      // Positive when the clock is behind the server: a clock 400 ms fast against a true server
      // gives -400.
      reply.offsetMs = serverOffsetMs[server] - clockErrorMs;
      Advance(0.010);
      discipline.OnReply(reply);
    }
  }
  // True if any log line contains part as a substring.
  bool Logged(const std::string& part) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(part) != line.npos; });
  }
};

// Saved-state text with the given rate correction, a fixed rate error of 0.5 ppm, the given last
// agreement time and the given machine.
std::string State(double ratePpm, std::int64_t lastAgreementUtcMs, const std::string& machine = "{guid-1}") {
  return "zeto-clock 1\nmachine=" + machine + "\nrate_correction_ppm=" + std::to_string(ratePpm) +
         "\nrate_error_ppm=0.5\nlast_agreement_utc_ms=" + std::to_string(lastAgreementUtcMs) + "\n";
}

// Errors just under 1 s are slewed, while errors of 1 s or more are stepped by exactly their
// negation; in every case the error ends below 2 ms after two hours.
TEST(Discipline, SlewsBelowOneSecondAndStepsFromOneSecondOn) {
  const struct {
    double clockErrorMs;
    bool stepped;
  } cases[] = {{-999, false}, {400, false}, {-1000, true}, {2500, true}};
  for (const auto& c : cases) {
    FakeHost host({0});
    host.clockErrorMs = c.clockErrorMs;
    host.Run(1);
    EXPECT_EQ(!host.steps.empty(), c.stepped) << c.clockErrorMs;
    if (c.stepped) {
      EXPECT_EQ(host.steps[0], -std::llround(c.clockErrorMs));
    }
    // Never faster than 500 ppm beyond the (still unknown) rate.
    EXPECT_LE(std::abs(host.slewPpm), kMaxPhaseSlewPpm + 1e-9) << c.clockErrorMs;
    // At 500 ppm, a 999 ms error is slewed away in about 2000 s, well inside the 7200 s run.
    host.Run(2 * 3600);
    EXPECT_LT(std::abs(host.clockErrorMs), 2) << c.clockErrorMs;
  }
}

// A clock 35 ppm fast for a day: the learned correction must be near -35 ppm and the clock held
// within 3 ms without any step.
TEST(Discipline, LearnsTheRateAndKeepsTheClockWithoutSteps) {
  FakeHost host({0});
  host.naturalPpm = 35;
  host.Run(86400);
  EXPECT_TRUE(host.steps.empty());
  EXPECT_NEAR(host.discipline.RateCorrectionPpm(), -35, 0.5);
  EXPECT_LT(std::abs(host.clockErrorMs), 3);
}

// Each case sets the saved state, the starting error and the servers, runs two minutes, and checks
// whether a step happened and which log text appeared.
TEST(Discipline, FollowsTheJumpRules) {
  const double year = 365 * kDayMs;
  const struct {
    const char* what;
    std::string state;
    double clockErrorMs;                // the clock at the start
    std::vector<double> serverOffsets;  // the servers
    bool secondLost;                    // every request to the second server is lost
    bool stepped;
    const char* logged;
  } cases[] = {
      {"first start, far off, one server", "", 3 * 3600e3, {0}, false, true, "Uhr um"},
      {"before the build date: two answers of one server agree", "", -5 * year, {0}, false, true, "Uhr um"},
      {"behind its last agreement by an hour", State(0, kNowUtcMs), -3600e3, {0}, false, true, "Uhr um"},
      {"in agreement, one server says 55 days", State(0, kNowUtcMs - 3600e3), 0, {55 * kDayMs}, false, false,
       "Sprung um +4752000,000 s abgelehnt: nur ein Zeitdienst meldet ihn."},
      {"in agreement, two servers say 55 days", State(0, kNowUtcMs - 3600e3), 0, {55 * kDayMs, 55 * kDayMs}, false,
       true, "Uhr um +4752000,000 s gestellt."},
      {"in agreement, one of two says 55 days, the other is lost", State(0, kNowUtcMs - 3600e3), 0,
       {55 * kDayMs, 55 * kDayMs}, true, false, "Keine Mehrheit"},
      {"in agreement, one server says an hour", State(0, kNowUtcMs - 3600e3), 0, {3600e3}, false, true, "Uhr um"},
  };
  for (const auto& c : cases) {
    FakeHost host(c.serverOffsets, c.state);
    host.clockErrorMs = c.clockErrorMs;
    // Server index 1 never answers, so only the first server's report arrives.
    if (c.secondLost) host.serverLost[1] = true;
    host.Run(120);
    EXPECT_EQ(!host.steps.empty(), c.stepped) << c.what;
    EXPECT_TRUE(host.Logged(c.logged)) << c.what;
    if (c.stepped) {
      // After a step the error equals the first server's offset, since a reply carries the server
      // offset minus the clock error.
      EXPECT_NEAR(host.clockErrorMs, c.serverOffsets[0], 1) << c.what;
    } else {
      // Compared exactly: no step, and no slew may have changed the error either.
      EXPECT_EQ(host.clockErrorMs, c.clockErrorMs) << c.what;
    }
  }
}

// A build date 1000 days after now puts the clock before the build date; the test drives Tick,
// OnReply and OnLost by hand.
TEST(Discipline, ABehindClockWaitsForASecondAgreeingAnswer) {
  // Before the build date, and only one answer in each poll: the first
  // answer alone does not move the clock; the next one, agreeing, does.
  FakeHost host({0}, "", kNowUtcMs + 1000 * kDayMs);
  host.clockErrorMs = -7200e3;
  const Instruction first = host.discipline.Tick(0, host.ClockUtcMs());
  ASSERT_TRUE(first.request);
  // The offset of +7200e3 ms exactly cancels the clock error set above.
  host.discipline.OnReply({0, 0.01, host.ClockUtcMs(), 7200e3, 20, true});
  const Instruction second = host.discipline.Tick(0.02, host.ClockUtcMs());
  ASSERT_TRUE(second.request);
  // The second poll is lost at 30 s, so no second answer exists yet.
  host.discipline.OnLost(0, 30);
  const Instruction next = host.discipline.Tick(30, host.ClockUtcMs());
  // With only one answer nothing is stepped; the discipline asks to be woken within a second and
  // logs why.
  ASSERT_FALSE(next.request);
  EXPECT_EQ(next.stepMs, 0);
  EXPECT_LE(next.wakeAtMonoSeconds, 31);
  EXPECT_FALSE(next.logLines.empty());
  // Run now supplies answers, and the next agreeing one brings the single +7200 s step.
  host.Run(60);
  ASSERT_EQ(host.steps.size(), 1u);
  EXPECT_EQ(host.steps[0], 7'200'000);
}

// Three servers with the second an hour off, and a clock 20 ppm fast for six hours.
TEST(Discipline, NamesAServerThatDisagreesAndHoldsWithoutAMajority) {
  FakeHost host({0, 3600e3, 0});
  host.naturalPpm = 20;
  host.Run(6 * 3600);
  EXPECT_TRUE(host.Logged("Zeitdienst zeit2 verworfen: weicht ab (+3600,000 s)."));
  EXPECT_EQ(host.discipline.TrustedServers(), (std::vector<int>{0, 2}));
  const double learnedPpm = host.discipline.RateCorrectionPpm();
  EXPECT_NEAR(learnedPpm, -20, 1);

  // The third jumps 55 days: one right server of three is no majority.
  host.serverOffsetMs[2] = 55 * kDayMs;
  host.Run(6 * 3600);
  EXPECT_TRUE(host.Logged("Keine Mehrheit der Zeitdienste (1 von 3 stimmen überein)"));
  EXPECT_TRUE(host.discipline.TrustedServers().empty());
  EXPECT_TRUE(host.steps.empty());
  // Without a majority it keeps slewing at the learned rate, which holds the clock within 10 ms
  // over another six hours.
  EXPECT_NEAR(host.slewPpm, learnedPpm, 0.5);
  EXPECT_LT(std::abs(host.clockErrorMs), 10);
}

// Every request goes to a server that never answers, so each costs 30 s and no reply ever holds
// the next one back.
TEST(Discipline, SendsAtMostAHundredRequestsInAnyDay) {
  // Eight servers that never answer: every request counts.
  FakeHost host(std::vector<double>(8, 0));
  host.serverLost.assign(8, true);
  host.Run(3 * 86400);
  // Three days must yield more than 100 requests, so that the sliding check below has windows to
  // test.
  ASSERT_GT(host.requestTimes.size(), 100u);
  // Any 101 consecutive requests span at least a day: request i and request i-100 are 86400 s or
  // more apart.
  for (std::size_t i = 100; i < host.requestTimes.size(); ++i)
    EXPECT_GE(host.requestTimes[i] - host.requestTimes[i - 100], 86400) << i;
}

// One host learns a clock 42 ppm slow and saves its state; others restart from it.
TEST(Discipline, KeepsItsRateAcrossRestartsOnTheSameMachineOnly) {
  FakeHost learned({0});
  learned.naturalPpm = -42;
  learned.Run(86400);
  const std::string state = learned.discipline.SavedState();

  FakeHost same({0}, state);
  same.Run(1);
  // Restored on the same machine, the first slew already corrects the learned rate: +42 ppm for a
  // clock 42 ppm slow.
  EXPECT_NEAR(same.slewPpm, 42, 1);
  EXPECT_FALSE(same.Logged("anderen Computer"));

  std::string foreign = state;
  // Swaps the 8-character machine id for another of the same length.
  foreign.replace(foreign.find("{guid-1}"), 8, "{guid-2}");
  FakeHost other({0}, foreign);
  other.Run(1);
  EXPECT_EQ(other.slewPpm, 0);
  EXPECT_TRUE(other.Logged("Gespeicherte Frequenz nicht übernommen: sie stammt von einem anderen Computer."));

  // A non-numeric rate, text without the header, and state cut in half are all rejected, leaving
  // the slew at 0.
  for (const std::string& bad : {std::string("zeto-clock 1\nmachine={guid-1}\nrate_correction_ppm=x\n"),
                                std::string("garbage"), state.substr(0, state.size() / 2)}) {
    FakeHost unreadable({0}, bad);
    unreadable.Run(1);
    EXPECT_EQ(unreadable.slewPpm, 0) << bad;
  }
}

}  // namespace
}  // namespace zeto::clock
