#include "support/file_system_win.h"

#include <windows.h>
// after windows.h, which it builds on
#include <shlobj.h>

#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

void MakeFolders(const std::string& path) {
  std::wstring folder = Wide(path);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
}

bool WinFileSystem::OrdinaryFileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

void WinFileSystem::AppendLine(const std::string& path, std::string_view text) {
  UniqueFileHandle file(CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;  // the log never fails visibly
  const std::string line = Ansi(text) + "\r\n";
  DWORD written = 0;
  WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool WinFileSystem::ResetAttributes(const std::string& path) {
  return SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

bool WinFileSystem::RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

std::optional<std::uint64_t> WinFileSystem::FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool WinFileSystem::MoveReplacing(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The attributes of the name itself: Windows does not follow a link to read
// them. (Wine reports a Unix symbolic link to a folder this way, but not one
// to a file.)
bool WinFileSystem::IsLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace zeto::win
