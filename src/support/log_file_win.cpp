#include "support/log_file_win.h"

#include <windows.h>
// after windows.h, which it builds on
#include <shlobj.h>

#include "support/file_system_win.h"
#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

// A real attempt instead of a guess from the path or the attributes: only the
// file system knows the folder's access rights, a read-only medium or a
// folder that merely looks like the programs folder.
bool WinLogLocations::CanAppend(const std::string& path) {
  const std::wstring file = Wide(path);
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  UniqueFileHandle existing(
      CreateFileW(file.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (existing) return true;
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  // No log yet: create a file beside it for a moment; Windows removes it at the close. A name
  // of its own, so a removal still pending cannot get in the way of the log's first line.
  UniqueFileHandle probe(CreateFileW((file + L".probe").c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return static_cast<bool>(probe);
}

std::string WinLogLocations::LocalAppDataFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return {};
  }
  return Utf8(folder);
}

void WinLogLocations::MakeFolder(const std::string& path) { MakeFolders(path); }  // a failure loses lines only

}  // namespace zeto::win
