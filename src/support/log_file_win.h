// Where the log may be written, asked of Windows.
#pragma once

#include "support/log_file.h"

namespace zeto::win {

class WinLogLocations final : public LogLocations {
 public:
  bool CanAppend(const std::string& path) override;
  std::string LocalAppDataFolder() override;
  void MakeFolder(const std::string& path) override;
};

}  // namespace zeto::win
