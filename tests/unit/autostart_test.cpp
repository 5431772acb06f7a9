/*
 * Tests for the autostart registration against a fake registry, file system and UI. The fixture
 * connects the options model's auto-start handler to UpdateAutoStartRegistration, so each
 * SetAutoStart writes or deletes the per-user Run value. CheckAutoStartRegistration must run
 * first: it reads the current state into the box and replaces a startup-folder shortcut with a Run
 * entry. Until it has run, SetAutoStart writes nothing. The tests check the box value, the number
 * of registry writes, the messages shown and the exact command line stored.
 */
#include "settings/autostart.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "fakes.h"

namespace zeto::settings {
namespace {

using testing::FakeRegistry;

const std::string kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kShellFolders = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const std::string kProgram = "C:\\Program Files\\ZETO\\ZETO.exe";
const std::string kShortcut = "C:\\Users\\ich\\Startup\\ZETO.lnk";

// Members are built in declaration order: options and environment hold references to the fakes
// above them, so those fakes must stay declared first.
struct AutoStart : ::testing::Test {
  FakeRegistry registry;
  testing::FakeFileSystem files;
  testing::FakeUi ui;
  testing::FakeStore store;
  testing::FakeProtector protector;
  bool optionsLoaded = false;
  OptionsModel options{store, protector, optionsLoaded};
  AutoStartEnvironment environment{registry, files, ui, kProgram};

  void SetUp() override {
    // The handler runs on every SetAutoStart and works on this fixture's own options and
    // environment.
    options.SetAutoStartHandler([this] { UpdateAutoStartRegistration(options, environment); });
  }
  std::string RunValue() { return registry.ReadString(RegistryRoot::CurrentUser, kRun, "ZETO"); }
  // The shortcut is only found when both the Shell Folders value and the file exist.
  void WithShortcut() {
    registry.values[{RegistryRoot::CurrentUser, kShellFolders, "Startup"}] = "C:\\Users\\ich\\Startup";
    files.files[kShortcut] = "";
  }
};

TEST_F(AutoStart, NoShortcutNoEntryLeavesTheBoxClearAndWritesNothing) {
  CheckAutoStartRegistration(options, environment);
  EXPECT_EQ(options.AutoStart(), 0);
  EXPECT_EQ(options.AutoStartTag(), "OK");
  EXPECT_EQ(registry.writes, 0);
}

TEST_F(AutoStart, AnExistingEntryTicksTheBoxAndIsNotRewritten) {
  // An existing value that names another path still counts as an entry and is kept exactly as
  // stored.
  registry.values[{RegistryRoot::CurrentUser, kRun, "ZETO"}] = "D:\\alt\\ZETO.exe /AUTOSTART";
  CheckAutoStartRegistration(options, environment);
  EXPECT_EQ(options.AutoStart(), 1);
  EXPECT_EQ(RunValue(), "D:\\alt\\ZETO.exe /AUTOSTART");
  EXPECT_EQ(registry.writes, 0);
}

TEST_F(AutoStart, OnlyThePerUserEntryCounts) {
  // A value under the local machine root neither ticks the box nor gets deleted when the box is
  // cleared.
  registry.values[{RegistryRoot::LocalMachine, kRun, "ZETO"}] = "x";
  CheckAutoStartRegistration(options, environment);
  EXPECT_EQ(options.AutoStart(), 0);
  options.SetAutoStart(1);
  options.SetAutoStart(0);
  EXPECT_EQ(registry.values.count({RegistryRoot::LocalMachine, kRun, "ZETO"}), 1u);
}

TEST_F(AutoStart, AShortcutIsReplacedByTheEntry) {
  WithShortcut();
  CheckAutoStartRegistration(options, environment);
  EXPECT_EQ(files.files.count(kShortcut), 0u);
  EXPECT_EQ(options.AutoStart(), 1);
  EXPECT_EQ(RunValue(), "\"C:\\Program Files\\ZETO\\ZETO.exe\" /AUTOSTART");
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(AutoStart, AHiddenShortcutIsNotFound) {
  WithShortcut();
  files.hidden.insert(kShortcut);
  CheckAutoStartRegistration(options, environment);
  EXPECT_EQ(files.files.count(kShortcut), 1u);
  EXPECT_EQ(options.AutoStart(), 0);
}

TEST_F(AutoStart, AShortcutThatCannotBeRemovedIsReportedButReplacedAllTheSame) {
  WithShortcut();
  // Both failures are reported, the attribute message first, yet the Run entry is still written.
  files.attributesLocked.insert(kShortcut);
  files.undeletable.insert(kShortcut);
  CheckAutoStartRegistration(options, environment);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0].text, "Attribute nicht löschbar: " + kShortcut);
  EXPECT_EQ(ui.messages[1].text, "Datei nicht löschbar: " + kShortcut);
  EXPECT_EQ(ui.messages[1].icon, MessageIcon::Information);
  EXPECT_EQ(RunValue(), "\"C:\\Program Files\\ZETO\\ZETO.exe\" /AUTOSTART");
}

TEST_F(AutoStart, TickingAndClearingTheBoxWritesAndDeletesTheEntry) {
  CheckAutoStartRegistration(options, environment);
  options.SetAutoStart(1);
  EXPECT_EQ(RunValue(), "\"C:\\Program Files\\ZETO\\ZETO.exe\" /AUTOSTART");
  options.SetAutoStart(0);
  EXPECT_FALSE(RunEntryExists(registry, "ZETO", false, false));
  options.SetAutoStart(1);
  options.SetAutoStart(0);
  options.SetAutoStart(0);  // clearing without an entry is silent
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(AutoStart, NothingIsWrittenBeforeTheBoxIsInitialised) {
  // Without the preceding CheckAutoStartRegistration, ticking the box leaves the registry
  // untouched.
  options.SetAutoStart(1);
  EXPECT_EQ(registry.writes, 0);
}

TEST(RunEntryLayer, ChoosesRootAndKey) {
  // True selects the machine-wide root with the RunOnce key, and false selects the per-user root
  // with the Run key.
  EXPECT_EQ(RunRootKey(true), RegistryRoot::LocalMachine);
  EXPECT_EQ(RunRootKey(false), RegistryRoot::CurrentUser);
  EXPECT_EQ(RunKeyPath(true), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
  EXPECT_EQ(RunKeyPath(false), kRun);
}

}  // namespace
}  // namespace zeto::settings
