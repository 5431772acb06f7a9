#include "service/machine_identity_win.h"

#include <windows.h>
// These need windows.h first.
#include <lm.h>

#include "service/service_setup_win.h"
#include "support/file_system_win.h"
#include "support/log_file.h"
#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

constexpr const wchar_t* kStateFileName = L"Uhrgang.txt";
// No state is larger; a larger file is none of ours.
constexpr DWORD kMaxStateBytes = 4096;

std::wstring StatePath() { return Wide(ServiceDataFolder()) + kStateFileName; }

// Nothing is read or written through a link below the all-users folder, as
// for the log: someone before /install may have made one.
bool LinkOnTheWay() {
  WinFileSystem files;
  return !FirstLinkOnTheWay(files, Utf8(StatePath()), AllUsersDataFolder()).empty();
}

}  // namespace

std::string MachineGuid() {
  UniqueRegistryKey key;
  // The 64-bit view: a 32-bit process would otherwise look where the value is not.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    key.put()) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t value[128] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key.get(), L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return Utf8(value);
}

bool IsDomainMember() {
  LPWSTR name = nullptr;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  if (NetGetJoinInformation(nullptr, &name, &status) != NERR_Success) return true;
  NetApiBufferFree(name);
  return status == NetSetupDomainName;
}

std::string LoadDisciplineState() {
  if (LinkOnTheWay()) return {};
  const UniqueFileHandle file(CreateFileW(StatePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return {};
  std::string text(kMaxStateBytes + 1, '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), text.data(), kMaxStateBytes + 1, &read, nullptr) || read > kMaxStateBytes) return {};
  text.resize(read);
  return text;
}

void StoreDisciplineState(const std::string& state) {
  const std::wstring path = StatePath();
  const std::wstring temporary = path + L".neu";
  if (LinkOnTheWay()) return;
  {
    const UniqueFileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return;
    DWORD written = 0;
    if (!WriteFile(file.get(), state.data(), static_cast<DWORD>(state.size()), &written, nullptr) ||
        written != state.size() || !FlushFileBuffers(file.get())) {
      return;
    }
  }
  MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace zeto::win
