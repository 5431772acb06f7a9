/*
 * Reads the running program's path, its version resource and the Windows version. ModulePath
 * serves the folder, the file path and the version lookup; each failed step of a version lookup
 * returns all-zero numbers.
 */
#include "support/version_win.h"

#include <windows.h>

#include <vector>

#include "support/text_helpers.h"
#include "support/text_win.h"

namespace zeto::win {

namespace {

std::wstring ModulePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call repeats; a failure returns 0 and so an empty path.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string ProgramFolder() {
  const std::wstring path = ModulePath();
  const auto slash = path.find_last_of(L'\\');
  // A path without a backslash gives an empty folder, and the result is just "\".
  return AddTrailingBackslash(Utf8(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash)));
}

std::string ProgramFilePath() {
  const std::wstring path = ModulePath();
  // When there is no backslash, npos + 1 is 0 and the whole path counts as the name. The extension
  // is then replaced, so "C:\P\zeto.EXE" gives "C:\P\zeto.exe".
  std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  const auto dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return ProgramFolder() + Utf8(name) + ".exe";
}

ProgramVersion ProgramVersionNumbers() {
  const std::wstring path = ModulePath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) return {};
  // Major.minor live in the high word; the revision is the last of the four numbers.
  return ProgramVersion{static_cast<int>(HIWORD(info->dwFileVersionMS)), static_cast<int>(LOWORD(info->dwFileVersionMS)),
                        static_cast<int>(LOWORD(info->dwFileVersionLS))};
}

WindowsVersion WindowsVersionNumbers() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
  static_assert(sizeof(OSVERSIONINFOA) == 148);
// Deprecated, but it reports what the program has always put into its mails.
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  // On failure every field is zero, platform included, so the version text reads "0.0.0".
  if (!GetVersionExA(&info)) info = OSVERSIONINFOA{};
#if defined(_MSC_VER)
#pragma warning(pop)
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.dwPlatformId};
}

}  // namespace zeto::win
