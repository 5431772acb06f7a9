// Protects the proxy password for the current Windows user (DPAPI), or, for
// the service, for the machine.
#pragma once

#include "settings/password_scrambling.h"

namespace zeto::win {

class UserSecretProtector final : public settings::SecretProtector {
 public:
  std::optional<std::string> Protect(std::string_view plain) override;
  std::optional<std::string> Unprotect(std::string_view protectedBytes) override;
};

// With the machine's key: the service account can read what an administrator
// stored, no user's profile is involved.
class MachineSecretProtector final : public settings::SecretProtector {
 public:
  std::optional<std::string> Protect(std::string_view plain) override;
  std::optional<std::string> Unprotect(std::string_view protectedBytes) override;
};

}  // namespace zeto::win
