#include "settings/registry_win.h"

#include <windows.h>

#include <vector>

#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

HKEY RootKey(settings::RegistryRoot root) {
  return root == settings::RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

UniqueRegistryKey OpenKey(settings::RegistryRoot root, const std::string& subKey, REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(RootKey(root), Wide(subKey).c_str(), 0, access, &key) != ERROR_SUCCESS) return {};
  return UniqueRegistryKey(key);
}

}  // namespace

bool WinRegistry::ValueExists(settings::RegistryRoot root, const std::string& subKey, const std::string& name) {
  const UniqueRegistryKey key = OpenKey(root, subKey, KEY_QUERY_VALUE);
  return key && RegQueryValueExW(key.get(), Wide(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string WinRegistry::ReadString(settings::RegistryRoot root, const std::string& subKey, const std::string& name) {
  const UniqueRegistryKey key = OpenKey(root, subKey, KEY_QUERY_VALUE);
  if (!key) return {};
  DWORD longestData = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestData,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<wchar_t> buffer(longestData / sizeof(wchar_t) + 2, L'\0');
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  if (RegQueryValueExW(key.get(), Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::size_t characters = bytes / sizeof(wchar_t);
  // String types count their terminating zero; the text is what stands before it.
  if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && characters > 0 && buffer[characters - 1] == L'\0') {
    --characters;
  }
  return Utf8(std::wstring_view(buffer.data(), characters));
}

void WinRegistry::WriteString(settings::RegistryRoot root, const std::string& subKey, const std::string& name,
                              const std::string& data) {
  HKEY raw = nullptr;
  if (RegCreateKeyExW(RootKey(root), Wide(subKey).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  const UniqueRegistryKey key(raw);
  const std::wstring value = Wide(data);
  RegSetValueExW(key.get(), Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void WinRegistry::DeleteValue(settings::RegistryRoot root, const std::string& subKey, const std::string& name) {
  const UniqueRegistryKey key = OpenKey(root, subKey, KEY_SET_VALUE);
  if (key) RegDeleteValueW(key.get(), Wide(name).c_str());
}

}  // namespace zeto::win
