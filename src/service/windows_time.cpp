/*
 * Hands the Type setting of Windows' time service over at installation and back at removal.
 * Between the two calls, the value found at installation is kept in the service's own key.
 */
#include "service/windows_time.h"

#include "service/machine_settings.h"
#include "support/text_helpers.h"

namespace zeto::svc {

namespace {

constexpr settings::RegistryRoot kMachine = settings::RegistryRoot::LocalMachine;

bool IsNoSync(const std::string& type) { return ToLowerAscii(type) == ToLowerAscii(kWindowsTimeNoSync); }

}  // namespace

WindowsTimeHandOver StopWindowsTime(settings::Registry& registry, bool inDomain) {
  if (inDomain) return WindowsTimeHandOver::LeftInDomain;
  if (!registry.ValueExists(kMachine, kWindowsTimeParametersKey, kWindowsTimeType)) {
    return WindowsTimeHandOver::NotInstalled;
  }
  // Recorded only once: a second installation would otherwise read the "NoSync" written by the
  // first and record it as the owner's setting.
  if (!registry.ValueExists(kMachine, kMachineSettingsKey, kRecordedWindowsTimeType)) {
    registry.WriteString(kMachine, kMachineSettingsKey, kRecordedWindowsTimeType,
                         registry.ReadString(kMachine, kWindowsTimeParametersKey, kWindowsTimeType));
  }
  registry.WriteString(kMachine, kWindowsTimeParametersKey, kWindowsTimeType, kWindowsTimeNoSync);
  return WindowsTimeHandOver::Stopped;
}

WindowsTimeHandOver RestoreWindowsTime(settings::Registry& registry) {
  if (!registry.ValueExists(kMachine, kMachineSettingsKey, kRecordedWindowsTimeType)) {
    return WindowsTimeHandOver::NothingRecorded;
  }
  const std::string recorded = registry.ReadString(kMachine, kMachineSettingsKey, kRecordedWindowsTimeType);
  // The record is deleted whatever follows, so a second removal reports NothingRecorded.
  registry.DeleteValue(kMachine, kMachineSettingsKey, kRecordedWindowsTimeType);
  const std::string now = registry.ReadString(kMachine, kWindowsTimeParametersKey, kWindowsTimeType);
  // Recorded "NoSync" was the owner's own choice: nothing to give back either.
  if (!IsNoSync(now) || recorded.empty()) return WindowsTimeHandOver::KeptChanged;
  registry.WriteString(kMachine, kWindowsTimeParametersKey, kWindowsTimeType, recorded);
  return WindowsTimeHandOver::Restored;
}

}  // namespace zeto::svc
