/*
 * Helpers over any SettingsStore: a read that falls back to a default, and the shared reading of a
 * stored on/off text as 0 or 1.
 */
#include "settings/settings_store.h"

#include "support/number_conversions.h"

namespace zeto::settings {

std::string GetAppSetting(SettingsStore& store, const std::string& key, std::string_view defaultValue) {
  if (auto value = store.Read(key)) return *value;
  return std::string(defaultValue);
}

int FlagFromText(const std::string& text) {
  const auto value = ToInt32(LeadingNumber(text));
  return value && *value == 1 ? 1 : 0;
}

}  // namespace zeto::settings
