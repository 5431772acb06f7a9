#pragma once

#include "support/platform.h"

namespace zeto::win {

class WinFileSystem final : public FileSystem {
 public:
  bool OrdinaryFileExists(const std::string& path) override;
  void AppendLine(const std::string& path, std::string_view text) override;
  bool ResetAttributes(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
};

}  // namespace zeto::win
