// The settings store in the current user's registry.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "settings/settings_store.h"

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

}  // namespace zeto::win
