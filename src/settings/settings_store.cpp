#include "settings/settings_store.h"

namespace zeto::settings {

std::string GetAppSetting(SettingsStore& store, const std::string& key, std::string_view defaultValue) {
  if (auto value = store.Read(key)) return *value;
  return std::string(defaultValue);
}

}  // namespace zeto::settings
