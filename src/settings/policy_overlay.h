// Group Policy: values an administrator decides, for a user (below
// HKEY_CURRENT_USER) or for the machine (below HKEY_LOCAL_MACHINE), in a key
// of their own under Software\Policies. A value a policy decides wins over the
// local one of the same name; the local one stays stored and counts again once
// the policy is gone.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "settings/settings_store.h"

namespace zeto::settings {

// The program's policies, below HKEY_CURRENT_USER (user configuration).
inline constexpr const char* kProgramPolicyKey = "Software\\Policies\\MERVAN Software\\ZETO";
// The program's values a policy may decide.
inline constexpr const char* kProgramPolicyValues[] = {keys::kTimeServer};

// A policy key's values, read only: nothing when a value or the whole key is
// missing.
class PolicySource {
 public:
  virtual ~PolicySource() = default;
  virtual std::optional<std::string> Read(const std::string& name) = 0;
};

// A settings store that reads a value from the policy where the policy
// decides it, else from the local store. Saving and removing always go to the
// local store: what an administrator sets there is kept, and counts once no
// policy decides the value.
//
// A policy decides only the values named in `policyValues` (others in its key,
// such as a password, are never read from it), and only with a text that is not
// blank: the editor writes an empty text for a box left empty. Any other text
// is the value, read as the local one would be: an interval of 0 hours reads
// as an invalid local interval does, not as the local setting.
class PolicyOverlay final : public SettingsStore {
 public:
  PolicyOverlay(PolicySource& policy, SettingsStore& local, std::span<const char* const> policyValues)
      : policy_(policy), local_(local), policyValues_(policyValues) {}

  std::optional<std::string> Read(const std::string& key) override;
  void Save(const std::string& key, const std::string& value) override { local_.Save(key, value); }
  void Remove(const std::string& key) override { local_.Remove(key); }

  // The policy's text for `key` where it decides the value; nothing where the
  // local value counts.
  std::optional<std::string> PolicyValue(const std::string& key);

 private:
  PolicySource& policy_;
  SettingsStore& local_;
  std::span<const char* const> policyValues_;
};

// The program's settings: the user's policy where it decides a value, else
// the user's own value.
inline PolicyOverlay ProgramSettingsWithPolicy(PolicySource& policy, SettingsStore& local) {
  return PolicyOverlay(policy, local, kProgramPolicyValues);
}

}  // namespace zeto::settings
