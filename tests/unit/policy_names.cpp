// The values the program and the service take from a Group Policy, for the
// check of the templates in policy/ (tests/policy/test_policy_templates.py):
//
//   zeto_policy_names                    one line per value: class, key, value name
//   zeto_policy_names read CLASS NAME TEXT
//                                        what the reader makes of TEXT as the
//                                        policy's value NAME, with a different
//                                        local value beside it
//
// So the templates are checked against the names and conversions the readers
// use, not against a copy of them.
#include <iostream>
#include <string>

#include "service/machine_settings.h"
#include "settings/policy_overlay.h"

namespace {

using namespace zeto;

class MapPolicy final : public settings::PolicySource {
 public:
  std::string name;
  std::string text;
  std::optional<std::string> Read(const std::string& key) override {
    if (key == name) return text;
    return std::nullopt;
  }
};

class LocalStore final : public settings::SettingsStore {
 public:
  // Values no policy should ever produce, so that a fallback shows.
  std::optional<std::string> Read(const std::string& key) override {
    if (key == svc::keys::kTimeServer) return "lokal";
    if (key == svc::keys::kInterval) return "167";
    if (key == svc::keys::kLanDelay) return "8";
    if (key == svc::keys::kProxyName) return "lokal";
    if (key == svc::keys::kProxyPort) return "65534";
    return std::nullopt;  // LAN: on
  }
  void Save(const std::string&, const std::string&) override {}
  void Remove(const std::string&) override {}
};

class NoProtector final : public settings::SecretProtector {
 public:
  std::optional<std::string> Protect(std::string_view) override { return std::nullopt; }
  std::optional<std::string> Unprotect(std::string_view) override { return std::nullopt; }
};

int ReadAs(const std::string& policyClass, const std::string& name, const std::string& text) {
  MapPolicy policy;
  policy.name = name;
  policy.text = text;
  LocalStore local;
  if (policyClass == "User") {
    settings::PolicyOverlay overlay = settings::ProgramSettingsWithPolicy(policy, local);
    std::cout << settings::GetAppSetting(overlay, name, "") << "\n";
    return 0;
  }
  settings::PolicyOverlay overlay = svc::MachineSettingsWithPolicy(policy, local);
  NoProtector protector;
  const svc::MachineSettings settings = svc::LoadMachineSettings(overlay, protector);
  if (name == svc::keys::kTimeServer) {
    std::cout << settings.timeServer << "\n";
  } else if (name == svc::keys::kInterval) {
    std::cout << settings.schedule.intervalHours << "\n";
  } else if (name == svc::keys::kLan) {
    std::cout << (settings.schedule.lan ? 1 : 0) << "\n";
  } else if (name == svc::keys::kLanDelay) {
    std::cout << settings.schedule.lanDelayMinutes << "\n";
  } else if (name == svc::keys::kProxyName) {
    std::cout << settings.proxyName << "\n";
  } else if (name == svc::keys::kProxyPort) {
    std::cout << settings.proxyPort << "\n";
  } else {
    std::cerr << "no reading known for " << name << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "read") return ReadAs(argv[2], argv[3], argv[4]);
  if (argc != 1) {
    std::cerr << "usage: zeto_policy_names [read User|Machine NAME TEXT]\n";
    return 2;
  }
  for (const char* name : settings::kProgramPolicyValues) {
    std::cout << "User\t" << settings::kProgramPolicyKey << "\t" << name << "\n";
  }
  for (const char* name : svc::kMachinePolicyValues) {
    std::cout << "Machine\t" << svc::kMachinePolicyKey << "\t" << name << "\n";
  }
  return 0;
}
