#include "settings/registry_store_win.h"

#include <vector>

#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

std::optional<std::string> RegistrySettingsStore::Read(const std::string& key) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return std::nullopt;
  const UniqueRegistryKey section(raw);
  const std::wstring name = Wide(key);
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(section.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegQueryValueExW(section.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return Utf8(buffer.data());
}

void RegistrySettingsStore::Save(const std::string& key, const std::string& value) {
  HKEY raw = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) !=
      ERROR_SUCCESS) {
    return;  // not reported
  }
  const UniqueRegistryKey section(raw);
  const std::wstring data = Wide(value);
  RegSetValueExW(section.get(), Wide(key).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

}  // namespace zeto::win
