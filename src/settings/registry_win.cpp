/*
 * Wraps the Win32 registry calls that the settings and autostart code use. It offers a text read
 * that retries when the value grows and a string write that creates the key. It also implements
 * the Registry interface, whose methods map RegistryRoot to a hive and convert UTF-8 names and
 * data to UTF-16. Failing reads give nothing, an empty string or false, and writes and deletions
 * report nothing.
 */
#include "settings/registry_win.h"

#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

HKEY RootKey(settings::RegistryRoot root) {
  return root == settings::RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

UniqueRegistryKey OpenKey(settings::RegistryRoot root, const std::string& subKey, REGSAM access) {
  UniqueRegistryKey key;
  // A failed open returns an empty handle, which callers test before use.
  if (RegOpenKeyExW(RootKey(root), Wide(subKey).c_str(), 0, access, key.put()) != ERROR_SUCCESS) return {};
  return key;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

std::optional<std::wstring> ReadRegistryText(HKEY root, const std::wstring& subKey, const std::wstring& name,
                                             DWORD typeFlags) {
  // RRF_NOEXPAND keeps environment references such as %VAR% as they are stored.
  const DWORD flags = typeFlags | RRF_NOEXPAND;
  DWORD type = 0;
  DWORD bytes = 0;
  // The first call passes no buffer and only learns the size in bytes.
  LSTATUS status = RegGetValueW(root, subKey.c_str(), name.c_str(), flags, &type, nullptr, &bytes);
  // The value may grow between asking for its size and reading it.
  for (int attempt = 0; attempt < 3 && status == ERROR_SUCCESS; ++attempt) {
    // The buffer holds one character more than the reported size; for example, 10 bytes give room
    // for 6 characters.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegGetValueW(root, subKey.c_str(), name.c_str(), flags, &type, data.data(), &size);
    // On ERROR_MORE_DATA, size holds the new need and the loop tries again with it; after three
    // attempts it gives nothing.
    if (status == ERROR_MORE_DATA) {
      bytes = size;
      status = ERROR_SUCCESS;
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    // size now holds the bytes actually written, so this trims the buffer to them.
    data.resize(size / sizeof(wchar_t));
    // String types count their terminating zero; the text is what stands before it.
    if (IsStringType(type) && !data.empty() && data.back() == L'\0') data.pop_back();
    return data;
  }
  return std::nullopt;
}

bool WinRegistry::ValueExists(settings::RegistryRoot root, const std::string& subKey, const std::string& name) {
  const UniqueRegistryKey key = OpenKey(root, subKey, KEY_QUERY_VALUE);
  // Only existence is asked, so no type or data buffer is passed.
  return key && RegQueryValueExW(key.get(), Wide(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string WinRegistry::ReadString(settings::RegistryRoot root, const std::string& subKey, const std::string& name) {
  // RRF_RT_ANY accepts every type, and a missing value reads as an empty string, so a missing
  // value and an empty one look alike to the caller.
  return Utf8(ReadRegistryText(RootKey(root), Wide(subKey), Wide(name), RRF_RT_ANY).value_or(std::wstring()));
}

void WriteRegistryText(HKEY root, const std::wstring& subKey, const std::wstring& name, const std::wstring& data) {
  UniqueRegistryKey key;
  if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  // The size counts the terminating zero as part of the REG_SZ data.
  RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

void WinRegistry::WriteString(settings::RegistryRoot root, const std::string& subKey, const std::string& name,
                              const std::string& data) {
  WriteRegistryText(RootKey(root), Wide(subKey), Wide(name), Wide(data));
}

void WinRegistry::DeleteValue(settings::RegistryRoot root, const std::string& subKey, const std::string& name) {
  const UniqueRegistryKey key = OpenKey(root, subKey, KEY_SET_VALUE);
  // A key that cannot be opened for writing leaves nothing to delete.
  if (key) RegDeleteValueW(key.get(), Wide(name).c_str());
}

}  // namespace zeto::win
