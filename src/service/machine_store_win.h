// The machine's settings key of the service and the machine-wide protection
// of its proxy password.
#pragma once

#include <optional>
#include <string>

#include "service/machine_settings.h"
#include "settings/password_scrambling.h"

namespace zeto::win {

// Values of HKLM\Software\MERVAN Software\ZETO\Dienst.
class MachineRegistryStore final : public svc::MachineStore {
 public:
  std::optional<std::string> Read(const std::string& key) override;
  void Save(const std::string& key, const std::string& value) override;
  void Remove(const std::string& key) override;
};

// DPAPI with the machine's key: the service account can read what an
// administrator stored, no user's profile is involved.
class MachineSecretProtector final : public settings::SecretProtector {
 public:
  std::optional<std::string> Protect(std::string_view plain) override;
  std::optional<std::string> Unprotect(std::string_view protectedBytes) override;
};

// Creates the key if needed and restricts it to Administrators, SYSTEM and
// LocalService (read only). Returns a Windows error number, 0 on success.
unsigned long SecureMachineSettingsKey();

}  // namespace zeto::win
