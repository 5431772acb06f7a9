// Protects the proxy password for the current Windows user (DPAPI).
#pragma once

#include "settings/password_scrambling.h"

namespace zeto::win {

class UserSecretProtector final : public settings::SecretProtector {
 public:
  std::optional<std::string> Protect(std::string_view plain) override;
  std::optional<std::string> Unprotect(std::string_view protectedBytes) override;
};

}  // namespace zeto::win
