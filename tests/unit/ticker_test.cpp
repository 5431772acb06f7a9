/*
 * Drives the Ticker tick by tick against fake UI, clocks, store and protector, and records the
 * tick on which each request starts. The fixture gives the ticker callbacks that write the display
 * text, count public-address lookups, start a request, and report or clear the busy flag.
 * StartRequest both sets that flag and tells the ticker, so the ticker ages each request from its
 * own start. The tests cover the automatic mode's delay, LAN and address conditions, the give-up
 * on a request's thirtieth tick or after 30 s on the steady clock, and the single retry planned by
 * PlanAutomaticRetry.
 */
#include "app/ticker.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace zeto::app {
namespace {

struct Ticks : ::testing::Test {
  testing::FakeUi ui;
  testing::FakeClock clock;
  testing::FakeStore store;
  testing::FakeProtector protector;
  bool optionsLoaded = true;
  settings::OptionsModel options{store, protector, optionsLoaded};
  AutomaticMode automatic;
  // The ticker reads this through its busy callback, and its give-up callback clears it, so tests
  // also clear it by hand to end a request.
  bool requestBusy = false;
  testing::FakeMonotonicClock steady;
  std::string display;
  std::string publicAddress;
  int addressSearches = 0;
  std::vector<int> startedAtTick;
  // RunTicks raises this before each Tick, so the first Tick is tick 1 and startedAtTick holds
  // 1-based tick numbers.
  int tick = 0;
  // Declared after every member its environment refers to, because members are built in
  // declaration order. The lambdas capture this and read tick, publicAddress and requestBusy each
  // time they are called.
  Ticker ticker{TickEnvironment{automatic, ui, clock, options, [this](const std::string& text) { display = text; },
                                [this] {
                                  ++addressSearches;
                                  return publicAddress;
                                },
                                [this] {
                                  startedAtTick.push_back(tick);
                                  StartRequest();
                                },
                                [this] { return requestBusy; }, [this] { requestBusy = false; }, steady}};

  // Used both by the ticker's start callback and by tests that stand for a click. Calling
  // RequestStarted restarts the age count, which EachRequestCountsItsOwnAge relies on.
  void StartRequest() {
    requestBusy = true;
    ticker.RequestStarted();
  }
  void RunTicks(int count) {
    for (int i = 0; i < count; ++i) {
      ++tick;
      ticker.Tick();
    }
  }
  // The delay is given as text, as the options store it. For example, "2" makes the start fall on
  // tick 120.
  void AutomaticWithLan(const char* delay) {
    automatic.active = true;
    options.SetUsingLan(1);
    options.SetDelay(delay);
  }
};

TEST_F(Ticks, ShowsTimeAndDateOnTwoLines) {
  RunTicks(1);
  EXPECT_EQ(display, "14:03:59\r13.12.2026");
}

TEST_F(Ticks, NormalModeNeverStartsARequest) {
  publicAddress = "84.12.3.4";
  RunTicks(200);
  EXPECT_TRUE(startedAtTick.empty());
  EXPECT_EQ(addressSearches, 0);
}

TEST_F(Ticks, LanWithoutDelayStartsAtTheFirstTick) {
  AutomaticWithLan("0");
  RunTicks(5);
  EXPECT_EQ(startedAtTick, std::vector<int>{1});
}

// With LAN on, no public address is looked up: 119 ticks pass with no search and no start.
TEST_F(Ticks, LanDelayOfTwoMinutesStartsAtTheHundredTwentiethTick) {
  AutomaticWithLan("2");
  RunTicks(119);
  EXPECT_TRUE(startedAtTick.empty());
  EXPECT_EQ(addressSearches, 0);
  RunTicks(1);
  EXPECT_EQ(startedAtTick, std::vector<int>{120});
  EXPECT_TRUE(automatic.requestStarted);
}

// Without LAN, each tick searches once (10 ticks, 10 searches) and shows no status while no
// address is found. The first tick that finds one starts the request.
TEST_F(Ticks, WithoutLanTheRequestWaitsForAPublicAddress) {
  automatic.active = true;
  RunTicks(10);
  EXPECT_TRUE(startedAtTick.empty());
  EXPECT_EQ(addressSearches, 10);
  EXPECT_TRUE(ui.statusTexts.empty());
  publicAddress = "84.12.3.4";
  RunTicks(1);
  EXPECT_EQ(startedAtTick, std::vector<int>{11});
}

// The request started before tick 1 is still busy after 29 ticks. The 30th tick clears the flag
// and shows the status text.
TEST_F(Ticks, ARequestIsGivenUpOnItsThirtiethTick) {
  StartRequest();  // by a click just before tick 1
  RunTicks(29);
  EXPECT_TRUE(requestBusy);
  RunTicks(1);
  EXPECT_FALSE(requestBusy);
  EXPECT_EQ(ui.LastStatus(), "Keine Verbindung ...");
}

// Started on tick 1, the request reaches its thirtieth tick on tick 30. The give-up also clears
// requestStarted, so tick 31 starts the request again.
TEST_F(Ticks, AutomaticRequestIsCountedFromItsOwnTickAndRetriedAfterTheGiveUp) {
  AutomaticWithLan("0");
  RunTicks(29);
  EXPECT_EQ(startedAtTick, std::vector<int>{1});
  EXPECT_TRUE(requestBusy);
  RunTicks(1);  // tick 30 is the request's thirtieth
  EXPECT_FALSE(requestBusy);
  EXPECT_FALSE(automatic.requestStarted);
  RunTicks(1);
  EXPECT_EQ(startedAtTick, (std::vector<int>{1, 31}));
}

TEST_F(Ticks, ADoneOrInvalidAutomaticRequestIsNotRepeated) {
  AutomaticWithLan("0");
  RunTicks(1);
  // requestStarted stays set, which keeps the automatic mode from starting again.
  requestBusy = false;  // ended with an invalid reply: still marked started
  RunTicks(100);
  EXPECT_EQ(startedAtTick.size(), 1u);
  automatic.active = false;
  automatic.requestStarted = false;
  RunTicks(10);
  EXPECT_EQ(startedAtTick.size(), 1u);
}

// The wait in ticks is retryAfter capped at 600. For example, 3600 gives 600, no value gives 60,
// and 0 still waits one tick.
TEST_F(Ticks, AServiceWithoutTimeIsAskedAgainAfterItsRetryAfterAtMostTenMinutes) {
  const struct {
    std::optional<int> retryAfter;
    int waitTicks;
  } cases[] = {{30, 30}, {3600, 600}, {600, 600}, {std::nullopt, 60}, {0, 1}, {1, 1}};
  // testing::Test declares TestBody pure virtual, so this subclass is what lets each case build a
  // fresh fixture.
  struct Scene : Ticks {
    void TestBody() override {}
  };
  for (const auto& c : cases) {
    Scene t;
    t.AutomaticWithLan("0");
    t.RunTicks(1);
    // The request ends between ticks 1 and 2 with the service's 503.
    t.requestBusy = false;
    // For a retryAfter of 30, ticks 2 to 30 start nothing and tick 31 starts the retry.
    PlanAutomaticRetry(t.automatic, c.retryAfter);
    t.RunTicks(c.waitTicks - 1);
    EXPECT_EQ(t.startedAtTick, std::vector<int>{1}) << c.waitTicks;
    t.RunTicks(1);
    EXPECT_EQ(t.startedAtTick, (std::vector<int>{1, 1 + c.waitTicks})) << c.waitTicks;
    // Asked once again, not again and again.
    t.requestBusy = false;
    t.RunTicks(700);
    EXPECT_EQ(t.startedAtTick.size(), 2u) << c.waitTicks;
  }
}

TEST_F(Ticks, TheRetryNeitherOutlivesTheAutomaticModeNorCutsIntoARunningRequest) {
  AutomaticWithLan("0");
  RunTicks(1);
  requestBusy = false;
  PlanAutomaticRetry(automatic, 30);
  RunTicks(10);
  // Tick 11 is the tenth counted tick. Ticks 12 to 36 are busy and not counted, and ticks 37 to 56
  // make up the other 20 of the 30, so the retry lands on tick 56.
  StartRequest();  // a click: the wait stands still while it runs
  RunTicks(25);
  requestBusy = false;
  RunTicks(19);
  EXPECT_EQ(startedAtTick, std::vector<int>{1});
  RunTicks(1);
  EXPECT_EQ(startedAtTick, (std::vector<int>{1, 56}));

  // The window opened by hand ends the automatic mode: nothing more is planned or started.
  requestBusy = false;
  PlanAutomaticRetry(automatic, 30);
  automatic.active = false;
  RunTicks(100);
  EXPECT_EQ(startedAtTick.size(), 2u);
  // Once the mode is inactive, nothing is planned, so retryInSeconds stays 0.
  PlanAutomaticRetry(automatic, 30);
  EXPECT_EQ(automatic.retryInSeconds, 0);
  // A correction ends it likewise (the whole state is reset).
  automatic = {};
  RunTicks(100);
  EXPECT_EQ(startedAtTick.size(), 2u);
}

TEST_F(Ticks, DelayIsReadLiveFromTheOptions) {
  AutomaticWithLan("5");
  RunTicks(60);
  options.SetDelay("1");
  RunTicks(1);
  // After 60 ticks the delay drops to "1", so tick 61 is already past it and starts the request at
  // once.
  EXPECT_EQ(startedAtTick, std::vector<int>{61});
}

TEST_F(Ticks, WhenTicksAreHeldUpTheTransferEventsGiveTheRequestUp) {
  automatic.active = true;
  automatic.requestStarted = true;
  StartRequest();
  // A flood of transfer events and no tick at all: given up once 30 s have passed.
  for (std::int64_t us = 0; us < 30'000'000; us += 7'000) {
    steady.now = 5'000'000 + us;
    ticker.CheckRequestAge();
  }
  EXPECT_TRUE(requestBusy);
  EXPECT_TRUE(ui.statusTexts.empty());
  // 30 s after the first value of the loop, the request is given up.
  steady.now = 5'000'000 + 30'000'000;
  ticker.CheckRequestAge();
  EXPECT_FALSE(requestBusy);
  EXPECT_FALSE(automatic.requestStarted);
  EXPECT_EQ(ui.statusTexts, std::vector<std::string>{"Keine Verbindung ..."});
  ticker.CheckRequestAge();  // once only
  EXPECT_EQ(ui.statusTexts.size(), 1u);
}

TEST_F(Ticks, EachRequestCountsItsOwnAge) {
  StartRequest();
  RunTicks(20);
  // The first request would be past its 30 s here, but the second start below resets the age.
  steady.now += 29'000'000;
  StartRequest();  // the second request of the synchronisation
  RunTicks(29);
  // 29 ticks and 29.999999 s into the second request, it still runs. Its thirtieth tick gives it
  // up.
  steady.now += 29'999'999;
  ticker.CheckRequestAge();
  EXPECT_TRUE(requestBusy);
  RunTicks(1);
  EXPECT_FALSE(requestBusy);
}

}  // namespace
}  // namespace zeto::app
