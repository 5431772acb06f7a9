#pragma once

#include <string>

#include "support/platform.h"

namespace zeto::win {

// Creates the folder `path` and any missing parents. An existing folder is
// fine; a failure is not reported: whoever writes there finds out.
void MakeFolders(const std::string& path);

class WinFileSystem final : public FileSystem {
 public:
  bool OrdinaryFileExists(const std::string& path) override;
  void AppendLine(const std::string& path, std::string_view text) override;
  bool ResetAttributes(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  std::optional<std::uint64_t> FileSize(const std::string& path) override;
  bool MoveReplacing(const std::string& from, const std::string& to) override;
  bool IsLink(const std::string& path) override;
};

}  // namespace zeto::win
