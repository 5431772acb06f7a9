// The settings store in the current user's registry.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "settings/policy_overlay.h"
#include "settings/settings_store.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

inline constexpr const wchar_t* kSettingsKey = L"Software\\MERVAN Software\\ZETO";

class RegistrySettingsStore final : public settings::SettingsStore {
 public:
  // The user's settings unless another key is named (the service's, below
  // HKEY_LOCAL_MACHINE).
  explicit RegistrySettingsStore(HKEY root = HKEY_CURRENT_USER, std::wstring key = kSettingsKey)
      : root_(root), key_(std::move(key)) {}

  std::optional<std::string> Read(const std::string& key) override;
  void Save(const std::string& key, const std::string& value) override;
  void Remove(const std::string& key) override;

 private:
  HKEY root_;
  std::wstring key_;
};

// A policy key, opened for reading only when the source is made: make one
// for each reading, so that a policy changed meanwhile counts. A missing key
// (no policy at all) has no values. Texts (REG_SZ, REG_EXPAND_SZ, unexpanded)
// are read as they stand, and a number (REG_DWORD), as a tool other than the
// policy editor may write one, as its decimal digits.
class RegistryPolicySource final : public settings::PolicySource {
 public:
  RegistryPolicySource(HKEY root, const std::wstring& key);
  std::optional<std::string> Read(const std::string& name) override;

 private:
  UniqueRegistryKey key_;
};

}  // namespace zeto::win
