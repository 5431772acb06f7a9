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
  ModuleState state;
  settings::OptionsModel options{store, protector, state};
  std::string display;
  std::string publicAddress;
  int addressSearches = 0;
  std::vector<int> startedAtTick;
  int tick = 0;
  Ticker ticker{TickEnvironment{state, ui, clock, options, [this](const std::string& text) { display = text; },
                                [this] {
                                  ++addressSearches;
                                  return publicAddress;
                                },
                                [this] {
                                  startedAtTick.push_back(tick);
                                  state.requestBusy = true;
                                  state.requestSeconds = 0;
                                }}};

  void RunTicks(int count) {
    for (int i = 0; i < count; ++i) {
      ++tick;
      ticker.Tick();
    }
  }
  void AutomaticWithLan(const char* delay) {
    state.autoStartMode = true;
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

TEST_F(Ticks, LanDelayOfTwoMinutesStartsAtTheHundredTwentiethTick) {
  AutomaticWithLan("2");
  RunTicks(119);
  EXPECT_TRUE(startedAtTick.empty());
  EXPECT_EQ(addressSearches, 0);
  RunTicks(1);
  EXPECT_EQ(startedAtTick, std::vector<int>{120});
  EXPECT_TRUE(state.autoRequestStarted);
}

TEST_F(Ticks, WithoutLanTheRequestWaitsForAPublicAddress) {
  state.autoStartMode = true;
  RunTicks(10);
  EXPECT_TRUE(startedAtTick.empty());
  EXPECT_EQ(addressSearches, 10);
  EXPECT_TRUE(ui.statusTexts.empty());
  publicAddress = "84.12.3.4";
  RunTicks(1);
  EXPECT_EQ(startedAtTick, std::vector<int>{11});
}

TEST_F(Ticks, ARequestIsGivenUpOnItsThirtiethTick) {
  state.requestBusy = true;  // started by a click just before tick 1
  state.requestSeconds = 0;
  RunTicks(29);
  EXPECT_TRUE(state.requestBusy);
  RunTicks(1);
  EXPECT_FALSE(state.requestBusy);
  EXPECT_EQ(ui.LastStatus(), "Keine Verbindung ...");
}

TEST_F(Ticks, AutomaticRequestIsCountedFromItsOwnTickAndRetriedAfterTheGiveUp) {
  AutomaticWithLan("0");
  RunTicks(29);
  EXPECT_EQ(startedAtTick, std::vector<int>{1});
  EXPECT_TRUE(state.requestBusy);
  RunTicks(1);  // tick 30 is the request's thirtieth
  EXPECT_FALSE(state.requestBusy);
  EXPECT_FALSE(state.autoRequestStarted);
  RunTicks(1);
  EXPECT_EQ(startedAtTick, (std::vector<int>{1, 31}));
}

TEST_F(Ticks, ADoneOrInvalidAutomaticRequestIsNotRepeated) {
  AutomaticWithLan("0");
  RunTicks(1);
  state.requestBusy = false;  // ended with an invalid reply: still marked started
  RunTicks(100);
  EXPECT_EQ(startedAtTick.size(), 1u);
  state.autoStartMode = false;
  state.autoRequestStarted = false;
  RunTicks(10);
  EXPECT_EQ(startedAtTick.size(), 1u);
}

TEST_F(Ticks, DelayIsReadLiveFromTheOptions) {
  AutomaticWithLan("5");
  RunTicks(60);
  options.SetDelay("1");
  RunTicks(1);
  EXPECT_EQ(startedAtTick, std::vector<int>{61});
}

}  // namespace
}  // namespace zeto::app
