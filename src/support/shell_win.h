#pragma once

#include <string>

#include "support/platform.h"

namespace zeto::win {

class WinShell final : public Shell {
 public:
  // `tracePath`: when not empty (test build), every target is also appended there.
  explicit WinShell(std::string tracePath = {}) : tracePath_(std::move(tracePath)) {}
  void Open(const std::string& target, int showCommand) override;

 private:
  std::string tracePath_;
};

// Opens the maker's web site maximised.
void OpenMakerSite(Shell& shell);

}  // namespace zeto::win
