#include "service/windows_time.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "service/machine_settings.h"

namespace zeto::svc {
namespace {

constexpr auto kMachine = settings::RegistryRoot::LocalMachine;

struct WindowsTimeFixture {
  testing::FakeRegistry registry;
  std::string Type() { return registry.ReadString(kMachine, kWindowsTimeParametersKey, kWindowsTimeType); }
  bool Recorded() { return registry.ValueExists(kMachine, kMachineSettingsKey, kRecordedWindowsTimeType); }
  void SetType(const std::string& type) {
    registry.WriteString(kMachine, kWindowsTimeParametersKey, kWindowsTimeType, type);
  }
};

TEST(WindowsTime, IsStoppedWhileTheServiceIsInstalledAndGivenBackItsOwnSetting) {
  WindowsTimeFixture f;
  f.SetType("NTP");
  EXPECT_EQ(StopWindowsTime(f.registry, false), WindowsTimeHandOver::Stopped);
  EXPECT_EQ(f.Type(), "NoSync");
  // Installed once more (an update): the user's setting stays the recorded one.
  EXPECT_EQ(StopWindowsTime(f.registry, false), WindowsTimeHandOver::Stopped);
  EXPECT_EQ(RestoreWindowsTime(f.registry), WindowsTimeHandOver::Restored);
  EXPECT_EQ(f.Type(), "NTP");
  EXPECT_FALSE(f.Recorded());
  EXPECT_EQ(RestoreWindowsTime(f.registry), WindowsTimeHandOver::NothingRecorded);
}

TEST(WindowsTime, LeavesWhatItMustNotTouch) {
  {
    // A domain member follows the domain's time.
    WindowsTimeFixture f;
    f.SetType("NT5DS");
    EXPECT_EQ(StopWindowsTime(f.registry, true), WindowsTimeHandOver::LeftInDomain);
    EXPECT_EQ(f.Type(), "NT5DS");
    EXPECT_FALSE(f.Recorded());
  }
  {
    // No Windows time service: nothing is made up for it.
    WindowsTimeFixture f;
    EXPECT_EQ(StopWindowsTime(f.registry, false), WindowsTimeHandOver::NotInstalled);
    EXPECT_EQ(f.registry.writes, 0);
  }
  {
    // Changed by an administrator while ZETO-Dienst was installed: that choice stays.
    WindowsTimeFixture f;
    f.SetType("NTP");
    StopWindowsTime(f.registry, false);
    f.SetType("AllSync");
    EXPECT_EQ(RestoreWindowsTime(f.registry), WindowsTimeHandOver::KeptChanged);
    EXPECT_EQ(f.Type(), "AllSync");
    EXPECT_FALSE(f.Recorded());
  }
  {
    // "NoSync" before: still "NoSync" after.
    WindowsTimeFixture f;
    f.SetType("NoSync");
    StopWindowsTime(f.registry, false);
    RestoreWindowsTime(f.registry);
    EXPECT_EQ(f.Type(), "NoSync");
  }
}

}  // namespace
}  // namespace zeto::svc
