/*
 * Exercises the guards around the service's pipe. ClaimFirstInstance keeps trying to create the
 * pipe, waiting 5 seconds between tries and logging only when the reason changes. ConnectionLimits
 * admits connections within a share per process and a cap over all processes. RefusalSummary turns
 * floods of refusals into one immediate log line plus one counted summary per minute. The pipe
 * tests drive each guard through scripted callbacks or plain second counts, so no real pipe or
 * clock is involved.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "service/pipe_guard.h"

namespace zeto::svc {
namespace {

// Logged once while the name is held by someone else; its "5 seconds" matches the waits of 5 the
// tests expect between attempts.
constexpr const char* kTaken =
    "ZETO-Dienst: Die Verbindung für das Programm ZETO ist von einem anderen Programm belegt; "
    "neuer Versuch alle 5 Sekunden.";
constexpr const char* kFailed = "ZETO-Dienst: Die Verbindung für das Programm ZETO konnte nicht eingerichtet werden.";
constexpr const char* kClaimed = "ZETO-Dienst: Die Verbindung für das Programm ZETO ist eingerichtet.";

// What one claim did: whether the pipe was created, every log line in order, and every wait it
// asked for in seconds.
struct Claim {
  bool created;
  std::vector<std::string> log;
  std::vector<std::int64_t> waits;
};

// Runs the claim against a sequence of create() results; `stopAfterWaits`
// waits end the service.
Claim RunClaim(std::deque<CreateResult> results, int stopAfterWaits = 100) {
  Claim claim{};
  // Each create() pops the next scripted result, so the deque must hold at least as many results
  // as the claim makes attempts.
  claim.created = ClaimFirstInstance(
      [&results] {
        const CreateResult result = results.front();
        results.pop_front();
        return result;
      },
      [&claim, stopAfterWaits](std::int64_t seconds) {
        claim.waits.push_back(seconds);
        // The wait callback's return says whether to go on: with stopAfterWaits 3, waits 1 and 2
        // return true and wait 3 returns false, which ends the claim as a stopping service would.
        return static_cast<int>(claim.waits.size()) < stopAfterWaits;
      },
      [&claim](const std::string& line) { claim.log.push_back(line); });
  return claim;
}

// A first-try success logs nothing; kClaimed appears only after at least one logged failure.
TEST(ClaimFirstInstance, RetriesEveryFiveSecondsWhileTheNameIsHeldAndLogsOnce) {
  using enum CreateResult;
  const struct {
    std::deque<CreateResult> results;
    std::vector<std::string> log;
  } cases[] = {
      {{Created}, {}},
      {{NameTaken, NameTaken, NameTaken, Created}, {kTaken, kClaimed}},
      {{Failed, Failed, Created}, {kFailed, kClaimed}},
      // Each new reason is logged once.
      {{NameTaken, Failed, Failed, NameTaken, Created}, {kTaken, kFailed, kTaken, kClaimed}},
  };
  for (const auto& c : cases) {
    const Claim claim = RunClaim(c.results);
    EXPECT_TRUE(claim.created);
    EXPECT_EQ(claim.log, c.log);
    // One wait of 5 seconds lies between attempts, so n scripted results give n - 1 waits, e.g.
    // four results give {5, 5, 5}.
    EXPECT_EQ(claim.waits, std::vector<std::int64_t>(c.results.size() - 1, 5));
  }
}

// Only three of the ten results are used: create, wait (true), create, wait (true), create, wait
// (false). The held name is logged just once across them.
TEST(ClaimFirstInstance, EndsWhenTheServiceStops) {
  const Claim claim = RunClaim(std::deque<CreateResult>(10, CreateResult::NameTaken), 3);
  EXPECT_FALSE(claim.created);
  EXPECT_EQ(claim.log, std::vector<std::string>{kTaken});
  EXPECT_EQ(claim.waits.size(), 3u);
}

// Each process may hold four connections; its fifth and later requests are refused without
// touching other processes' room, and one Release frees one place again.
TEST(ConnectionLimits, AProgramHoldingConnectionsUsesUpOnlyItsOwnShare) {
  ConnectionLimits limits;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(limits.Admit(100), ConnectionAdmission::Admitted);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(limits.Admit(100), ConnectionAdmission::TooManyOfProcess);
  EXPECT_EQ(limits.Admit(200), ConnectionAdmission::Admitted);  // another client's real request
  limits.Release(100);
  EXPECT_EQ(limits.Admit(100), ConnectionAdmission::Admitted);
}

// Eight processes with four connections each fill the overall cap, so a ninth process is refused
// for the total, not for its own share.
TEST(ConnectionLimits, CapsAllConnectionsTogether) {
  ConnectionLimits limits;
  for (std::uint32_t process = 1; process <= 8; ++process) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(limits.Admit(process), ConnectionAdmission::Admitted);
  }
  EXPECT_EQ(limits.Admit(9), ConnectionAdmission::TooManyInAll);
  // Releasing one of process 3's connections frees the single place that process 9 then takes,
  // which fills the cap again.
  limits.Release(3);
  EXPECT_EQ(limits.Admit(9), ConnectionAdmission::Admitted);
  // A release of what was never admitted does not open a place.
  limits.Release(77);
  EXPECT_EQ(limits.Admit(10), ConnectionAdmission::TooManyInAll);
}

// Refused(kind, seconds) returns the lines to log now, and Due(seconds) returns summaries whose
// minute has ended.
TEST(RefusalSummary, LogsTheFirstOfAKindAtOnceAndTheRestOfItsMinuteInOneLine) {
  using V = std::vector<std::string>;
  const std::string malformed = "ZETO-Dienst: Nachricht abgewiesen (ungültiges Format).";
  RefusalSummary summary;
  // The first malformed message at 100 is logged at once and opens a 60-second minute for that
  // kind; the 500 that follow, at 100 to 149, are only counted.
  EXPECT_EQ(summary.Refused(Refusal::Malformed, 100), V{malformed});
  for (int i = 0; i < 500; ++i) EXPECT_EQ(summary.Refused(Refusal::Malformed, 100 + i / 10), V{});
  // Another kind has its own minute.
  EXPECT_EQ(summary.Refused(Refusal::TooManyOfProcess, 120),
            V{"ZETO-Dienst: Verbindung abgewiesen (zu viele Verbindungen eines Programms)."});
  // The minute that opened at 100 is still running at 159 and ends at 160, when its 500 counted
  // refusals come out in one line.
  EXPECT_EQ(summary.Due(159), V{});
  EXPECT_EQ(summary.Due(160), V{"ZETO-Dienst: Nachricht abgewiesen (ungültiges Format, 500 weitere)."});
  // The flood goes on: one summary a minute.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(summary.Refused(Refusal::Malformed, 170), V{});
  EXPECT_EQ(summary.Due(180), V{});  // the other kind had no second refusal: nothing to add
  // The 30 refusals at 170 fall into the minute that began at 160, so their summary is due at 220.
  EXPECT_EQ(summary.Due(220), V{"ZETO-Dienst: Nachricht abgewiesen (ungültiges Format, 30 weitere)."});
  // Quiet for a minute: the next refusal is logged at once again, and a summary
  // still open is written before it.
  EXPECT_EQ(summary.Refused(Refusal::Malformed, 290), V{malformed});
  // The first Silent refusal's own line is not checked here; the one at 301 is counted into that
  // kind's minute.
  summary.Refused(Refusal::Silent, 300);
  summary.Refused(Refusal::Silent, 301);
  // No Due call has written the Silent summary, so this Refused call returns it ahead of the new
  // malformed line.
  EXPECT_EQ(summary.Refused(Refusal::Malformed, 400),
            (V{"ZETO-Dienst: Verbindung abgewiesen (keine Anforderung innerhalb von 2 Sekunden, 1 weitere).",
               malformed}));
}

}  // namespace
}  // namespace zeto::svc
