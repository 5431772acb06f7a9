// The registry access of the autostart registration and the settings store.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "settings/autostart.h"

namespace zeto::win {

// A value's data as text, read with the types `typeFlags` (RRF_RT_*) allow;
// string types are neither expanded nor given their terminating zero. Other
// types give their bytes taken as UTF-16 characters. Nothing when the key or
// the value is missing, of another type or cannot be read.
std::optional<std::wstring> ReadRegistryText(HKEY root, const std::wstring& subKey, const std::wstring& name,
                                             DWORD typeFlags);
// Writes `data` as a string value (REG_SZ), creating the key where it is
// missing. Failures are not reported: nobody we could tell is listening.
void WriteRegistryText(HKEY root, const std::wstring& subKey, const std::wstring& name, const std::wstring& data);

class WinRegistry final : public settings::Registry {
 public:
  bool ValueExists(settings::RegistryRoot root, const std::string& subKey, const std::string& name) override;
  std::string ReadString(settings::RegistryRoot root, const std::string& subKey, const std::string& name) override;
  void WriteString(settings::RegistryRoot root, const std::string& subKey, const std::string& name,
                   const std::string& data) override;
  void DeleteValue(settings::RegistryRoot root, const std::string& subKey, const std::string& name) override;
};

}  // namespace zeto::win
