/*
 * Drives ClockKeeper against a simulated world. World plays the system clock, the monotonic clock
 * and the rate control at once. Rig answers probes from a table of per-server errors, logs into a
 * fake file system and keeps the learned state in a string. Tests call PollNow directly or let
 * time pass with RunFor, which calls RunIfDue once per simulated second. They check slewing
 * against stepping, majority choice, standby, measure-only mode, event reporting, and the list,
 * reply and stuck-transfer helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fake_event_sink.h"
#include "fakes.h"
#include "service/clock_keeper.h"
#include "service/server_list.h"
#include "service/texts.h"
#include "sync/time_service.h"

namespace zeto::svc {
namespace {

using testing::FakeFileSystem;

// True time runs on the monotonic clock; the system clock is true time plus
// an offset, which a step moves and the rate (the keeper's slew) grows.
class World : public Clock, public MonotonicClock, public ClockRate {
 public:
  // True time in microseconds. Only Advance moves it; the system clock is this plus offsetMs.
  std::int64_t trueMicroseconds = 1'797'000'000'000'000;  // some day in 2026
  // System clock minus true time. A positive value means the system clock is ahead.
  double offsetMs = 0;
  // The keeper's rate. Advance grows the offset by ratePpm × ms × 1e-6, so 500 ppm over one second
  // moves it 0.5 ms.
  double ratePpm = 0;
  bool released = false;
  // A default-constructed result must count as success: the refused-step test restores it to {}
  // and then expects a step.
  ClockSetResult setResult{};
  int steps = 0;

  void Advance(double ms) {
    // The rate is applied before true time moves, so the offset grows by exactly the elapsed span.
    offsetMs += ratePpm * ms * 1e-6;
    trueMicroseconds += std::llround(ms * 1000);
  }
  double TrueMs() const { return static_cast<double>(trueMicroseconds) / 1000; }

  std::int64_t Microseconds() override { return trueMicroseconds; }
  // Floors, so a system time of 100.7 ms reads as 100.
  UtcMilliseconds UtcNow() override { return static_cast<UtcMilliseconds>(std::floor(TrueMs() + offsetMs)); }
  ClockSetResult SetSystemTimeUtc(UtcMilliseconds utc) override {
    // A refused step returns at once, leaving the offset and the step count unchanged.
    if (!setResult.ok) return setResult;
    ++steps;
    // Chooses the offset so that the next UtcNow reads utc at the current true time.
    offsetMs = static_cast<double>(utc) - TrueMs();
    return setResult;
  }
  DateTime LocalNow() override { return DateTimeOfUtcMilliseconds(UtcNow()); }
  std::string ShortDateText(const DateTime& t) override {
    return std::to_string(t.day) + "." + std::to_string(t.month);
  }
  std::string LongTimeText(const DateTime& t) override {
    return std::to_string(t.hour) + ":" + std::to_string(t.minute);
  }

  bool SetRatePpm(double rate) override {
    ratePpm = rate;
    // A new rate clears released, so released is true only if Release came after the last rate was
    // set.
    released = false;
    return true;
  }
  void Release() override {
    ratePpm = 0;
    released = true;
  }
  void Tick() override {}
  // Reports a resolution of 0.001 ppm.
  double ResolutionPpm() const override { return 0.001; }
};

// The keeper with a world whose servers answer with true time (plus their
// own error), 10 ms each way.
struct Rig {
  World world;
  FakeFileSystem files;
  LogFile log{files, "C:\\Dienst\\"};
  MachineSettings settings;
  std::vector<std::string> asked;
  // A server not named here does not answer.
  std::map<std::string, double> serverErrorMs;  // a server's clock minus true time
  // Checked before serverErrorMs in Ask, so a server listed in both answers 503.
  std::map<std::string, int> unsynchronised;    // servers answering 503, with their Retry-After
  std::string storedState;
  bool measureOnly = false;
  testing::FakeEventSink events;

  // No answer costs 5 ms and a 503 costs 20 ms. A time answer takes 10 ms out and 10 ms back, with
  // the server reading its clock midway. For a system offset of -300 ms and a server error of 0,
  // the keeper should measure about +300.
  ProbeAnswer Ask(const std::string& server) {
    asked.push_back(server);
    ProbeAnswer answer;
    if (const auto found = unsynchronised.find(server); found != unsynchronised.end()) {
      world.Advance(20);
      answer.kind = ProbeAnswer::Kind::Unsynchronised;
      answer.why = "HTTP 503";
      answer.retryAfterSeconds = found->second;
      return answer;
    }
    if (serverErrorMs.count(server) == 0) {
      world.Advance(5);
      answer.why = "12029: keine Verbindung";
      return answer;
    }
    answer.kind = ProbeAnswer::Kind::Time;
    answer.milliseconds = true;
    answer.requestSentAt = world.Microseconds();
    world.Advance(10);
    answer.namedUtcMs = static_cast<UtcMilliseconds>(std::floor(world.TrueMs() + serverErrorMs[server]));
    world.Advance(10);
    answer.replyArrivedAt = world.Microseconds();
    return answer;
  }

  // The settings callback returns Rig's current settings, so a test can change them mid-run. The
  // last lambda returns false on every call. State is loaded from and saved to storedState.
  std::unique_ptr<ClockKeeper> Make() {
    ClockKeeperParts parts{world,
                           &world,
                           world,
                           log,
                           [this] { return settings; },
                           [this](const std::string& server, const MachineSettings&) { return Ask(server); },
                           [this](std::chrono::milliseconds pause) {
                             // Taking at least 1 ms means even a zero pause moves simulated time.
                             world.Advance(static_cast<double>(std::max<long long>(pause.count(), 1)));
                           },
                           [] { return false; },
                           [this] { return storedState; },
                           [this](const std::string& state) { storedState = state; },
                           &events};
    parts.machineId = "guid-1";
    parts.measureOnly = measureOnly;
    return std::make_unique<ClockKeeper>(std::move(parts));
  }

  // Lets hours pass, running the keeper each second as the service does.
  void RunFor(ClockKeeper& keeper, double hours) {
    // hours × 3600 rounds of RunIfDue, each followed by one simulated second.
    for (double s = 0; s < hours * 3600; ++s) {
      keeper.RunIfDue();
      world.Advance(1000);
    }
  }

  std::string Log() const {
    std::string text;
    // Concatenates every fake file in map order.
    for (const auto& [path, content] : files.files) text += content;
    return text;
  }
};

// -300 and +450 ms are slewed, with no step and ClockRight. -5000 is stepped once, with Success.
// After 3 hours the offset must be under 5 ms, and the rate must stay within 500 ppm plus 1 of
// slack. At 500 ppm, 450 ms takes 900 s.
TEST(ClockKeeper, SlewsASmallOffsetAwayAndStepsALargeOneOnce) {
  const struct {
    double startOffsetMs;
    int steps;
    OutcomeKind firstOutcome;
  } cases[] = {{-300, 0, OutcomeKind::ClockRight}, {450, 0, OutcomeKind::ClockRight}, {-5000, 1, OutcomeKind::Success}};
  for (const auto& c : cases) {
    Rig rig;
    rig.settings.timeServer = "127.0.0.1:8123";
    rig.serverErrorMs["127.0.0.1:8123"] = 0;
    rig.world.offsetMs = c.startOffsetMs;
    auto keeper = rig.Make();
    const Outcome first = keeper->PollNow();
    EXPECT_EQ(first.kind, c.firstOutcome) << c.startOffsetMs;
    ASSERT_TRUE(first.offsetMilliseconds.has_value());
    // The offset reported is the correction, the negative of the clock's error, within 3 ms.
    EXPECT_NEAR(static_cast<double>(*first.offsetMilliseconds), -c.startOffsetMs, 3);
    rig.RunFor(*keeper, 3);
    EXPECT_EQ(rig.world.steps, c.steps) << c.startOffsetMs;
    EXPECT_LT(std::abs(rig.world.offsetMs), 5) << c.startOffsetMs;
    EXPECT_LE(std::abs(rig.world.ratePpm), 500 + 1) << c.startOffsetMs;
  }
}

TEST(ClockKeeper, GivesTheClockItsOwnRateBackWhenStopped) {
  Rig rig;
  rig.settings.timeServer = "127.0.0.1:8123";
  rig.serverErrorMs["127.0.0.1:8123"] = 0;
  rig.world.offsetMs = -200;
  auto keeper = rig.Make();
  keeper->PollNow();
  EXPECT_NE(rig.world.ratePpm, 0);
  // Destroying the keeper must call Release, returning the rate to 0.
  keeper.reset();
  EXPECT_TRUE(rig.world.released);
  EXPECT_EQ(rig.world.ratePpm, 0);
}

TEST(ClockKeeper, AfterStandbyWaitsForTheNetworkAndThenPollsAtOnce) {
  Rig rig;
  rig.settings.timeServer = "127.0.0.1:8123";
  rig.serverErrorMs["127.0.0.1:8123"] = 0;
  auto keeper = rig.Make();
  keeper->Start();
  rig.RunFor(*keeper, 1);
  // After Resumed no probe goes out until Start, even though 0.1 hour passes and the clock has
  // drifted 600 ms.
  keeper->Resumed();
  const std::size_t asked = rig.asked.size();
  rig.world.offsetMs = 600;  // the clock ran free in standby
  rig.RunFor(*keeper, 0.1);
  EXPECT_EQ(rig.asked.size(), asked);
  keeper->Start();
  keeper->RunIfDue();
  EXPECT_GT(rig.asked.size(), asked);
  EXPECT_NEAR(*keeper->LastOutcome().offsetMilliseconds, -600, 3);
}

TEST(ClockKeeper, KeepsWhatItLearnedForTheNextStartOfThisMachineOnly) {
  Rig rig;
  rig.settings.timeServer = "127.0.0.1:8123";
  rig.serverErrorMs["127.0.0.1:8123"] = 0;
  auto keeper = rig.Make();
  keeper->Start();
  rig.RunFor(*keeper, 1);
  // The stored state carries parts.machineId, so it can be tied to this machine.
  EXPECT_NE(rig.storedState.find("machine=guid-1"), std::string::npos);
  EXPECT_NE(rig.storedState.find("last_agreement_utc_ms="), std::string::npos);
}

TEST(ClockKeeper, AsksEveryServerOfTheListAndFollowsTheMajority) {
  Rig rig;
  rig.settings.timeServer = "127.0.0.1:8001; 127.0.0.1:8002 ;127.0.0.1:8003";
  rig.serverErrorMs["127.0.0.1:8001"] = 0;
  // An hour off, so it loses to the two servers that agree within 2 ms. The log names it as
  // dropped, and the 150 ms offset is slewed without a step.
  rig.serverErrorMs["127.0.0.1:8002"] = 3'600'000;  // an hour off
  rig.serverErrorMs["127.0.0.1:8003"] = 2;
  rig.world.offsetMs = 150;
  auto keeper = rig.Make();
  const Outcome outcome = keeper->PollNow();
  EXPECT_EQ(outcome.kind, OutcomeKind::ClockRight);
  for (const char* server : {"127.0.0.1:8001", "127.0.0.1:8002", "127.0.0.1:8003"}) {
    EXPECT_NE(std::find(rig.asked.begin(), rig.asked.end(), server), rig.asked.end()) << server;
  }
  rig.RunFor(*keeper, 2);
  EXPECT_EQ(rig.world.steps, 0);
  EXPECT_LT(std::abs(rig.world.offsetMs), 5);
  EXPECT_NE(rig.Log().find("127.0.0.1:8002 verworfen"), std::string::npos) << rig.Log();
}

TEST(ClockKeeper, SaysWhyWhenNoServerAnswersOrTheStepIsRefused) {
  {
    // No table entry means no answer, so the poll fails with the connection text and the log
    // quotes the probe's reason.
    Rig rig;
    rig.settings.timeServer = "127.0.0.1:9";
    auto keeper = rig.Make();
    const Outcome outcome = keeper->PollNow();
    EXPECT_EQ(outcome.kind, OutcomeKind::Failed);
    EXPECT_EQ(outcome.statusText, "Keine Verbindung ...");
    EXPECT_NE(rig.Log().find("Zeitdienst 127.0.0.1:9 antwortet nicht (12029: keine Verbindung)."), std::string::npos);
  }
  {
    Rig rig;
    rig.settings.timeServer = "127.0.0.1:8123";
    rig.serverErrorMs["127.0.0.1:8123"] = 0;
    rig.world.offsetMs = -7000;
    // Stepping is refused with code 1314, which reaches both the status text and clockError.
    rig.world.setResult = {false, 1314};
    auto keeper = rig.Make();
    const Outcome refused = keeper->PollNow();
    EXPECT_EQ(refused.kind, OutcomeKind::Failed);
    EXPECT_EQ(refused.statusText, "ZETO-Dienst darf die Uhr nicht stellen (Fehler 1314)");
    EXPECT_EQ(refused.clockError, 1314u);
    // Once the right is there, the next poll steps.
    rig.world.setResult = {};
    // After an hour of RunIfDue with stepping allowed again, a fresh poll finds the clock right
    // within 5 ms.
    rig.RunFor(*keeper, 1);
    EXPECT_EQ(keeper->PollNow().kind, OutcomeKind::ClockRight);
    EXPECT_LT(std::abs(rig.world.offsetMs), 5);
  }
}

TEST(ClockKeeper, TellsTheProgramWhenEveryTimeServiceDidNotKnowTheTime) {
  Rig rig;
  rig.settings.timeServer = "127.0.0.1:8001;127.0.0.1:8002";
  rig.unsynchronised = {{"127.0.0.1:8001", 120}, {"127.0.0.1:8002", 600}};
  auto keeper = rig.Make();
  const Outcome outcome = keeper->PollNow();
  EXPECT_EQ(outcome.kind, OutcomeKind::Failed);
  EXPECT_EQ(outcome.statusText, "Zeitdienst kennt die Uhrzeit gerade nicht - später erneut");
  EXPECT_TRUE(outcome.serviceUnsynchronised);
  // When every server answers 503, the largest Retry-After is reported, here 600 of 120 and 600.
  EXPECT_EQ(outcome.retryAfterSeconds, 600);
  // Once they know it again, the clock follows them.
  rig.unsynchronised.clear();
  rig.serverErrorMs["127.0.0.1:8001"] = 0;
  rig.serverErrorMs["127.0.0.1:8002"] = 0;
  // An hour passes without RunIfDue before the next direct poll.
  rig.world.Advance(3600 * 1000);
  EXPECT_EQ(keeper->PollNow().kind, OutcomeKind::ClockRight);
}

// What an administrator's event log hears: steps, dropped servers, one
// warning per run of failures and per long silence, and a daily summary.
TEST(ClockKeeper, ReportsWhatItDidAsEvents) {
  Rig rig;
  rig.settings.timeServer = "127.0.0.1:8001;127.0.0.1:8002;127.0.0.1:8003";
  rig.serverErrorMs = {{"127.0.0.1:8001", 0}, {"127.0.0.1:8002", 0}, {"127.0.0.1:8003", 3'600'000}};
  rig.world.offsetMs = -4000;
  auto keeper = rig.Make();
  // The -4000 ms offset is stepped in the first hour. The step event shows the correction as
  // "+4,000", with comma grouping, and names the agreeing servers.
  keeper->Start();
  rig.RunFor(*keeper, 1);
  // Every server goes silent: one failure event however many polls fail, then the warning
  // once twice the interval (here 1 h) has passed without a confirmed clock.
  rig.settings.schedule.intervalHours = 1;
  rig.serverErrorMs.clear();
  rig.RunFor(*keeper, 23.5);
  std::vector<EventId> ids;
  for (const Event& event : rig.events.Reported()) ids.push_back(event.id);
  const std::vector<EventId> expected = {EventId::ServerDropped, EventId::ClockStepped, EventId::SyncFailed,
                                         EventId::NoRecentSync, EventId::DailySummary};
  // Over 23.5 silent hours the keeper reports exactly one failure, one no-recent-sync warning and
  // one daily summary, after the earlier drop and step.
  EXPECT_EQ(ids, expected);
  const std::vector<Event> events = rig.events.Reported();
  ASSERT_EQ(events.size(), expected.size());
  EXPECT_EQ(events[0].parameters[0], "127.0.0.1:8003");
  EXPECT_EQ(events[1].parameters, (std::vector<std::string>{"+4,000", "127.0.0.1:8001, 127.0.0.1:8002"}));
}

TEST(ClockKeeper, WarnsWhenTheNetworkNeverCameForTwiceTheInterval) {
  Rig rig;
  auto keeper = rig.Make();
  // 49 hours of one Watch call per minute. Watch never probes, yet one warning comes out.
  for (int minute = 0; minute < 49 * 60; ++minute) {
    keeper->Watch();
    rig.world.Advance(60'000);
  }
  const std::vector<Event> events = rig.events.Reported();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, EventId::NoRecentSync);
  EXPECT_TRUE(rig.asked.empty());
}

TEST(ClockKeeper, InADomainOnlyMeasures) {
  Rig rig;
  rig.measureOnly = true;
  rig.settings.timeServer = "127.0.0.1:8123";
  rig.serverErrorMs["127.0.0.1:8123"] = 0;
  rig.world.offsetMs = -2500;
  auto keeper = rig.Make();
  // In measure-only mode the deviation is measured and reported, but the clock is neither stepped
  // nor slewed. The offset stays at -2500 within 1 ms.
  const Outcome outcome = keeper->PollNow();
  EXPECT_EQ(outcome.kind, OutcomeKind::ClockRight);
  // Only the first 16 characters, "Abweichung: +2,5", are fixed; the rest of the text is compared
  // with itself.
  EXPECT_EQ(outcome.statusText, "Abweichung: +2,5" + outcome.statusText.substr(16));
  EXPECT_NE(outcome.statusText.find(" - in der Domäne stellt Windows die Uhr"), std::string::npos)
      << outcome.statusText;
  keeper->Start();
  rig.RunFor(*keeper, 2);
  EXPECT_EQ(rig.world.steps, 0);
  EXPECT_EQ(rig.world.ratePpm, 0);
  EXPECT_NEAR(rig.world.offsetMs, -2500, 1);
  EXPECT_NE(rig.Log().find("Zeitdienst 127.0.0.1:8123: Abweichung: +2,5"), std::string::npos) << rig.Log();
}

TEST(TimeServerList, SplitsAndChecksTheServiceList) {
  // An empty setting gives one empty entry. Names are trimmed, a trailing ';' adds nothing, and
  // the list is cut at kMaxTimeServers.
  EXPECT_EQ(SplitTimeServerList(""), std::vector<std::string>{""});
  EXPECT_EQ(SplitTimeServerList(" a.de ; b.de:81;https://c.de; "),
            (std::vector<std::string>{"a.de", "b.de:81", "https://c.de"}));
  EXPECT_EQ(SplitTimeServerList("1;2;3;4;5;6;7;8;9").size(), kMaxTimeServers);
  const struct {
    const char* setting;
    bool accepted;
  } cases[] = {{"", true},       {"zeit.firma.de", true},      {"a;b;c;d;e;f;g;h", true},
               {"a;b;", true},   {"a;b;c;d;e;f;g;h;i", false}, {"a;;b", false},
               {"a; b c", false}};
  // Eight names, or a trailing ';', pass the check. Nine names, an empty inner entry or a blank
  // inside a name fail it.
  for (const auto& c : cases) EXPECT_EQ(CheckTimeServerList(c.setting).empty(), c.accepted) << c.setting;
}

TEST(TimeProbe, OnlyATimelyValidReplyOfATimeServiceIsATime) {
  const std::string valid = std::string(zeto::service::kReplyMarker) + "261213140359.250";
  const struct {
    int status;
    std::string body;
    std::int64_t roundTripMicroseconds;
    ProbeAnswer::Kind kind;
  } cases[] = {{200, valid, 20'000, ProbeAnswer::Kind::Time},
               {503, "", 20'000, ProbeAnswer::Kind::Unsynchronised},
               {404, valid, 20'000, ProbeAnswer::Kind::Failed},
               {200, "<html>Anmeldung</html>", 20'000, ProbeAnswer::Kind::Failed},
               {200, valid, 5'000'000, ProbeAnswer::Kind::Failed}};
  for (const auto& c : cases) {
    sync::TransferResult result;
    result.ok = true;
    result.httpStatus = c.status;
    result.body = c.body;
    result.requestSentAt = 1'000'000;
    result.replyArrivedAt = 1'000'000 + c.roundTripMicroseconds;
    const ProbeAnswer answer = ReadProbe(result, DateTime{2026, 1, 1});
    EXPECT_EQ(answer.kind, c.kind) << c.status << " " << c.body;
    if (answer.kind == ProbeAnswer::Kind::Time) {
      EXPECT_TRUE(answer.milliseconds);
      // The expected time is built from the same fields the body carries, with 250 ms added.
      EXPECT_EQ(answer.namedUtcMs, UtcMillisecondsOf(DateTime{2026, 12, 13, 14, 3, 59}, 250));
    }
  }
}

TEST(TimeProbe, GivesUpOnARequestThatDoesNotEnd) {
  testing::FakeTransfer transfer;
  testing::FakeMonotonicClock monotonic;
  int rounds = 0;
  // The transfer never completes, and each pause moves the fake monotonic clock by its own length.
  const auto result = FetchOnce(
      transfer, {}, monotonic, [](int) {},
      [&](std::chrono::milliseconds pause) {
        ++rounds;
        monotonic.now += pause.count() * 1000;
      },
      [] { return false; });
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(transfer.cancels, 1);
  // rounds × 50 ≈ 30 000 expects about 600 pauses of 50 ms, roughly 30 s of waiting, before the
  // single cancel and the empty result.
  EXPECT_NEAR(rounds * 50, 30'000, 100);
}

}  // namespace
}  // namespace zeto::svc
