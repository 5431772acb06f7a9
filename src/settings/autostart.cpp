/*
 * Reads and writes the program's Run entry under the current user's or the machine's Run or
 * RunOnce key, and moves an old Startup-folder shortcut over to the per-user Run entry.
 * CheckAutoStartRegistration must run first at start-up: it sets the autostart tag, and without
 * that tag UpdateAutoStartRegistration changes nothing.
 */
#include "settings/autostart.h"

#include "settings/texts.h"
#include "support/text_helpers.h"

namespace zeto::settings {

RegistryRoot RunRootKey(bool machineWide) { return machineWide ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser; }

// kCurrentVersionKey ends in a backslash, so runOnce false gives the CurrentVersion key followed
// by "Run".
std::string RunKeyPath(bool runOnce) { return std::string(kCurrentVersionKey) + (runOnce ? "RunOnce" : "Run"); }

void SetRunEntry(Registry& registry, const std::string& name, const std::string& command, bool machineWide, bool runOnce) {
  registry.WriteString(RunRootKey(machineWide), RunKeyPath(runOnce), name, command);
}

void RemoveRunEntry(Registry& registry, const std::string& name, bool machineWide, bool runOnce) {
  registry.DeleteValue(RunRootKey(machineWide), RunKeyPath(runOnce), name);
}

bool RunEntryExists(Registry& registry, const std::string& name, bool machineWide, bool runOnce) {
  return registry.ValueExists(RunRootKey(machineWide), RunKeyPath(runOnce), name);
}

std::string AutoStartCommand(const std::string& programFilePath) {
  return "\"" + programFilePath + "\" /AUTOSTART";
}

void CheckAutoStartRegistration(OptionsModel& options, AutoStartEnvironment& environment) {
  const std::string startup = environment.registry.ReadString(
      RegistryRoot::CurrentUser, std::string(kCurrentVersionKey) + kShellFoldersKey, kStartupValue);
  // The shortcut path is the current user's Startup folder plus "ZETO.lnk"; an empty Startup path
  // means no shortcut is looked for.
  const std::string shortcut = AddTrailingBackslash(startup) + kRunEntryName + kShortcutExtension;
  if (!startup.empty() && environment.files.OrdinaryFileExists(shortcut)) {
    // Failures to clear the attributes or to delete the file are only shown as messages; the box
    // is ticked either way.
    if (!environment.files.ResetAttributes(shortcut)) {
      environment.ui.ShowMessage(texts::kAttributesNotCleared + shortcut, MessageIcon::Information, MessageButtons::Ok);
    }
    if (!environment.files.RemoveFile(shortcut)) {
      environment.ui.ShowMessage(texts::kFileNotDeleted + shortcut, MessageIcon::Information, MessageButtons::Ok);
    }
    // The tag first: ticking the box then writes the entry.
    options.SetAutoStartTag(kAutoStartTagReady);
    options.SetAutoStart(1);
    return;
  }
  // The tag last: an existing entry is left as it is.
  options.SetAutoStart(RunEntryExists(environment.registry, kRunEntryName, false, false) ? 1 : 0);
  options.SetAutoStartTag(kAutoStartTagReady);
}

void UpdateAutoStartRegistration(const OptionsModel& options, AutoStartEnvironment& environment) {
  // An empty tag means the box was never set from the registry, so writing or deleting now could
  // undo an existing entry.
  if (options.AutoStartTag().empty()) return;
  if (options.AutoStart() != 0) {
    SetRunEntry(environment.registry, kRunEntryName, AutoStartCommand(environment.programFilePath), false, false);
  } else {
    RemoveRunEntry(environment.registry, kRunEntryName, false, false);
  }
}

}  // namespace zeto::settings
