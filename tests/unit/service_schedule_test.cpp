#include <gtest/gtest.h>

#include "service/schedule.h"

namespace zeto::svc {
namespace {

struct Addresses {
  std::string current;
  int asked = 0;
  std::function<std::string()> Finder() {
    return [this] {
      ++asked;
      return current;
    };
  }
};

// The first second (from `from`) at which the schedule starts a run, or -1.
Seconds FirstDue(Schedule& schedule, Seconds from, Seconds until, Addresses& addresses) {
  for (Seconds now = from; now <= until; ++now) {
    if (schedule.Due(now, addresses.Finder())) return now;
  }
  return -1;
}

TEST(Schedule, AtStartWaitsForTheNetworkByTheRuleOfTheAutomaticMode) {
  const struct {
    ScheduleSettings settings;
    std::string address;
    Seconds due;
  } cases[] = {
      {{true, 0, 24}, "", 0},             // LAN, no delay: at once, address or not
      {{true, 2, 24}, "", 120},           // LAN, two minutes
      {{true, 2, 24}, "84.12.3.4", 120},  // a public address does not shorten the LAN wait
      {{false, 5, 24}, "84.12.3.4", 0},   // no LAN: as soon as a public address is there
      {{false, 0, 24}, "", -1},           // no LAN and no public address: never
  };
  for (const auto& c : cases) {
    Schedule schedule(c.settings, 0);
    Addresses addresses{c.address};
    EXPECT_EQ(FirstDue(schedule, 0, 600, addresses), c.due) << c.settings.lan << c.settings.lanDelayMinutes;
  }
}

TEST(Schedule, WithoutLanTheFirstPublicAddressStartsTheRun) {
  Schedule schedule({false, 0, 24}, 0);
  Addresses addresses;
  EXPECT_EQ(FirstDue(schedule, 0, 9, addresses), -1);
  EXPECT_EQ(addresses.asked, 10);
  addresses.current = "84.12.3.4";
  EXPECT_EQ(FirstDue(schedule, 10, 20, addresses), 10);
  EXPECT_EQ(schedule.CurrentPhase(), Schedule::Phase::Running);
  EXPECT_FALSE(schedule.Due(11, addresses.Finder()));  // one run at a time
}

TEST(Schedule, RunsAgainEveryIntervalAndRetriesSoonerAfterAFailure) {
  Addresses addresses;
  Schedule schedule({true, 0, 6}, 0);
  ASSERT_TRUE(schedule.Due(0, addresses.Finder()));
  schedule.Finished(true, 30);
  EXPECT_EQ(schedule.NextDue(), 30 + 6 * 3600);
  EXPECT_FALSE(schedule.Due(30 + 6 * 3600 - 1, addresses.Finder()));
  ASSERT_TRUE(schedule.Due(30 + 6 * 3600, addresses.Finder()));
  schedule.Finished(false, 40000);
  EXPECT_EQ(schedule.NextDue(), 40000 + kRetrySeconds);

  // An interval shorter than the retry wait is kept.
  Schedule hourly({true, 0, 1}, 0);
  ASSERT_TRUE(hourly.Due(0, addresses.Finder()));
  hourly.Finished(false, 0);
  EXPECT_EQ(hourly.NextDue(), kRetrySeconds);
}

TEST(Schedule, AClientsRunAlsoRestartsTheInterval) {
  Addresses addresses;
  Schedule schedule({true, 5, 24}, 0);
  schedule.Finished(true, 60);  // requested through the pipe during the LAN wait
  EXPECT_EQ(FirstDue(schedule, 61, 400, addresses), -1);
  EXPECT_EQ(schedule.NextDue(), 60 + 24 * 3600);
}

TEST(Schedule, AfterStandbyWaitsForTheNetworkAgain) {
  Addresses addresses;
  Schedule schedule({true, 1, 24}, 0);
  ASSERT_EQ(FirstDue(schedule, 0, 100, addresses), 60);
  schedule.Finished(true, 70);
  schedule.Resumed(5000);
  EXPECT_EQ(FirstDue(schedule, 5000, 5100, addresses), 5060);

  // Without LAN an interval run also needs the public address.
  Schedule dialUp({false, 0, 1}, 0);
  addresses.current = "84.12.3.4";
  ASSERT_TRUE(dialUp.Due(0, addresses.Finder()));
  dialUp.Finished(true, 0);
  addresses.current.clear();
  EXPECT_FALSE(dialUp.Due(3600, addresses.Finder()));
  addresses.current = "84.12.3.4";
  EXPECT_TRUE(dialUp.Due(3601, addresses.Finder()));
}

}  // namespace
}  // namespace zeto::svc
