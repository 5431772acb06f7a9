// The registry access of the autostart registration.
#pragma once

#include "settings/autostart.h"

namespace zeto::win {

class WinRegistry final : public settings::Registry {
 public:
  bool ValueExists(settings::RegistryRoot root, const std::string& subKey, const std::string& name) override;
  std::string ReadString(settings::RegistryRoot root, const std::string& subKey, const std::string& name) override;
  void WriteString(settings::RegistryRoot root, const std::string& subKey, const std::string& name,
                   const std::string& data) override;
  void DeleteValue(settings::RegistryRoot root, const std::string& subKey, const std::string& name) override;
};

}  // namespace zeto::win
