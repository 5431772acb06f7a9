// The service's settings: the machine's, under
// HKLM\Software\MERVAN Software\ZETO\Dienst, never a user's. Whoever could
// choose the proxy could choose the time, so only administrators set them
// (the installer's service page or "ZETO-Dienst.exe /einrichten").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "service/schedule.h"
#include "settings/password_scrambling.h"
#include "settings/policy_overlay.h"
#include "settings/settings_store.h"

namespace zeto::svc {

// The key below HKEY_LOCAL_MACHINE.
inline constexpr const char* kMachineSettingsKey = "Software\\MERVAN Software\\ZETO\\Dienst";

// The names the tray program stores its own values under, where the service
// has the same value; the interval is the service's alone.
namespace keys {
using settings::keys::kLan;
using settings::keys::kLanDelay;
using settings::keys::kLoginName;
// Stored protected for the machine (DPAPI); /einrichten names it "Passwort".
using settings::keys::kLoginPassword;
using settings::keys::kProxyName;
using settings::keys::kProxyPort;
using settings::keys::kTimeServer;
inline constexpr const char* kInterval = "Intervall";
inline constexpr const char* kPasswordArgument = "Passwort";
}  // namespace keys

// The longest time server list or proxy name /einrichten takes.
inline constexpr std::size_t kMaxNameLength = 512;

inline constexpr int kMinIntervalHours = 1;
inline constexpr int kMaxIntervalHours = 168;
inline constexpr int kMaxLanDelayMinutes = 9;
inline constexpr int kMaxProxyPort = 65535;

// Group Policy for the machine (computer configuration): the key below
// HKEY_LOCAL_MACHINE, and the values a policy there may decide, each under
// the name of the local value it wins over. Not the login: a name without its
// password is of no use, and the password has no place in a key every user may
// read.
inline constexpr const char* kMachinePolicyKey = "Software\\Policies\\MERVAN Software\\ZETO\\Dienst";
inline constexpr const char* kMachinePolicyValues[] = {keys::kTimeServer, keys::kInterval,  keys::kLan,
                                                       keys::kLanDelay,   keys::kProxyName, keys::kProxyPort};

// The service's settings: the machine's policy where it decides a value, else
// the local value.
inline settings::PolicyOverlay MachineSettingsWithPolicy(settings::PolicySource& policy,
                                                         settings::SettingsStore& local) {
  return settings::PolicyOverlay(policy, local, kMachinePolicyValues);
}

struct MachineSettings {
  std::string timeServer;  // as stored; empty: the built-in host
  ScheduleSettings schedule;
  std::string proxyName;  // empty: no proxy
  std::string proxyPort = settings::defaults::kProxyPort;
  std::string loginName;  // empty: no login at the proxy
  std::string password;

  bool UseProxy() const { return !proxyName.empty(); }
  bool UseLogin() const { return UseProxy() && !loginName.empty(); }
};

// The interval in hours a stored text stands for: a whole number from 1 to
// 168; anything else gives 24.
int IntervalHoursFromText(const std::string& text);

MachineSettings LoadMachineSettings(settings::SettingsStore& store, settings::SecretProtector& protector);

// What "/einrichten Name=Wert ..." asks for: each value to store, or to
// remove (an empty value). Names are matched without regard to case.
struct SetupChange {
  std::string key;
  std::optional<std::string> value;  // nothing: remove
};
struct SetupRequest {
  std::vector<SetupChange> changes;
  std::string error;  // not empty: nothing is to be changed
};
SetupRequest ParseSetupArguments(const std::vector<std::string>& arguments);

// Stores the changes; the password only in protected form, and a stored one
// the request does not change protected anew. False when the password could
// not be protected (it is then removed, never kept readable).
bool ApplySetup(const SetupRequest& request, settings::SettingsStore& store, settings::SecretProtector& protector);

// For each value the request changes that a policy decides, a line saying so
// with the policy's value: stored all the same, the change counts only once
// the policy is gone.
std::vector<std::string> PolicyNotices(const SetupRequest& request, settings::PolicyOverlay& settings);

}  // namespace zeto::svc
