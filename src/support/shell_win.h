#pragma once

#include <string>

#include "support/platform.h"

namespace zeto::win {

class WinShell final : public Shell {
 public:
  void Open(const std::string& target, int showCommand) override;
};

// Opens the maker's web site maximised.
void OpenMakerSite(Shell& shell);

}  // namespace zeto::win
