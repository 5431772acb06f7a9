// Starting the program at logon: the per-user Run entry with the automatic
// start switch, and the replacement of an old Startup-folder shortcut.
#pragma once

#include <string>

#include "settings/options_model.h"
#include "support/platform.h"

namespace zeto::settings {

enum class RegistryRoot { CurrentUser, LocalMachine };

// The registry as the autostart registration uses it. Writes and deletes
// report nothing.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual bool ValueExists(RegistryRoot root, const std::string& subKey, const std::string& name) = 0;
  // Empty text when the key or value is missing or cannot be read.
  virtual std::string ReadString(RegistryRoot root, const std::string& subKey, const std::string& name) = 0;
  virtual void WriteString(RegistryRoot root, const std::string& subKey, const std::string& name,
                           const std::string& data) = 0;
  virtual void DeleteValue(RegistryRoot root, const std::string& subKey, const std::string& name) = 0;
};

inline constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
inline constexpr const char* kRunEntryName = "ZETO";
inline constexpr const char* kShellFoldersKey = "Explorer\\Shell Folders";
inline constexpr const char* kStartupValue = "Startup";
inline constexpr const char* kShortcutExtension = ".lnk";

RegistryRoot RunRootKey(bool machineWide);
std::string RunKeyPath(bool runOnce);
void SetRunEntry(Registry& registry, const std::string& name, const std::string& command, bool machineWide, bool runOnce);
void RemoveRunEntry(Registry& registry, const std::string& name, bool machineWide, bool runOnce);
bool RunEntryExists(Registry& registry, const std::string& name, bool machineWide, bool runOnce);

// The command of the Run entry. The path is quoted, so that Windows cannot
// take a shorter path with blanks for the program.
std::string AutoStartCommand(const std::string& programFilePath);

struct AutoStartEnvironment {
  Registry& registry;
  FileSystem& files;
  Ui& ui;
  std::string programFilePath;
};

// At start-up: sets the autostart box from the Run entry, or replaces an old
// Startup-folder shortcut by the entry.
void CheckAutoStartRegistration(OptionsModel& options, AutoStartEnvironment& environment);

// When the box changes: writes or deletes the entry (once the box has been
// initialised).
void UpdateAutoStartRegistration(const OptionsModel& options, AutoStartEnvironment& environment);

}  // namespace zeto::settings
