/*
 * Backs the settings store and the policy source with the registry, converting between the
 * program's UTF-8 and the registry's wide strings. The settings store opens its fixed key anew on
 * each call. The policy source opens its key once, at construction, and a key that failed to open
 * reads every value as missing.
 */
#include "settings/registry_store_win.h"

#include <windows.h>

#include "settings/registry_win.h"
#include "support/text_win.h"

namespace zeto::win {

std::optional<std::string> RegistrySettingsStore::Read(const std::string& key) {
  // We store strings only; a value of another type reads as missing.
  const auto text = ReadRegistryText(root_, key_, Wide(key), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ);
  if (!text) return std::nullopt;
  return Utf8(*text);
}

void RegistrySettingsStore::Save(const std::string& key, const std::string& value) {
  WriteRegistryText(root_, key_, Wide(key), Wide(value));
}

void RegistrySettingsStore::Remove(const std::string& key) {
  // This deletes the value named `key` under key_, not a registry key.
  RegDeleteKeyValueW(root_, key_.c_str(), Wide(key).c_str());  // not reported
}

RegistryPolicySource::RegistryPolicySource(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) == ERROR_SUCCESS) key_.reset(opened);
}

std::optional<std::string> RegistryPolicySource::Read(const std::string& name) {
  if (!key_) return std::nullopt;
  const std::wstring wideName = Wide(name);
  DWORD number = 0;
  DWORD size = sizeof number;
  // A REG_DWORD is tried first and returned as decimal digits, so 25 reads as "25"; any other type
  // falls through to the text read.
  if (RegGetValueW(key_.get(), nullptr, wideName.c_str(), RRF_RT_REG_DWORD, nullptr, &number, &size) == ERROR_SUCCESS) {
    return std::to_string(number);
  }
  // The empty subkey name makes the read use key_ itself.
  const auto text = ReadRegistryText(key_.get(), L"", wideName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ);
  if (!text) return std::nullopt;
  return Utf8(*text);
}

}  // namespace zeto::win
