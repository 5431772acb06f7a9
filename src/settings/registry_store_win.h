// The settings store in the current user's registry.
#pragma once

#include <optional>
#include <string>

#include "settings/settings_store.h"

namespace zeto::win {

inline constexpr const wchar_t* kSettingsKey = L"Software\\MERVAN Software\\ZETO";

class RegistrySettingsStore final : public settings::SettingsStore {
 public:
  std::optional<std::string> Read(const std::string& key) override;
  void Save(const std::string& key, const std::string& value) override;
  void Remove(const std::string& key) override;
};

}  // namespace zeto::win
