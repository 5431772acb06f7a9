#include "service/service_setup_win.h"

#include <windows.h>
// These need windows.h first.
#include <aclapi.h>
#include <lm.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>

#include "service/machine_identity_win.h"
#include "service/machine_store_win.h"
#include "service/service_sid.h"
#include "service/texts.h"
#include "service/windows_time.h"
#include "settings/registry_win.h"
#include "support/file_system_win.h"
#include "support/log_file.h"
#include "support/text_helpers.h"
#include "support/text_win.h"
#include "support/unique_handle_win.h"
#include "support/version_win.h"

namespace zeto::win {

namespace {

constexpr const wchar_t* kServiceAccount = L"NT AUTHORITY\\LocalService";
// REG_MULTI_SZ: the one privilege the service needs; every other one is
// removed from its token.
constexpr wchar_t kRequiredPrivileges[] = L"SeSystemtimePrivilege\0";
// After a failure: restart after a minute, three times; the count starts
// afresh after a day without failure.
constexpr DWORD kRestartDelayMs = 60 * 1000;
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
// The log folder: the service (its own SID) writes, users read.
std::wstring DataFolderSddl() {
  return L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;" + ServiceSidText() + L")(A;OICI;FR;;;BU)";
}
constexpr const wchar_t* kServicesKey = L"System\\CurrentControlSet\\Services\\";
// Where the event log finds the texts of a source's events.
constexpr const wchar_t* kEventSourcesKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

SetupOutcome Failed(const char* step) { return {GetLastError(), step}; }

// Where the service control manager does not know a configuration level
// (older systems, Wine), the value goes where Windows keeps it: the service's
// registry key.
void StoreConfigValue(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
  const std::wstring path = std::wstring(kServicesKey) + ServiceName();
  UniqueRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) return;
  RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes);
}

void ConfigureService(SC_HANDLE service) {
  const std::wstring description = Wide(svc::texts::kDescription);
  SERVICE_DESCRIPTIONW describe{const_cast<wchar_t*>(description.c_str())};
  ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &describe);

  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) {
    const DWORD one = 1;
    StoreConfigValue(L"DelayedAutostart", REG_DWORD, &one, sizeof one);
  }

  SERVICE_REQUIRED_PRIVILEGES_INFOW privileges{const_cast<wchar_t*>(kRequiredPrivileges)};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &privileges)) {
    StoreConfigValue(L"RequiredPrivileges", REG_MULTI_SZ, kRequiredPrivileges, sizeof kRequiredPrivileges);
  }

  // The service's own SID in its token: the pipe, the settings key and the
  // log folder grant it, not LocalService, which other services share.
  SERVICE_SID_INFO sidInfo{SERVICE_SID_TYPE_UNRESTRICTED};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sidInfo)) {
    StoreConfigValue(L"ServiceSidType", REG_DWORD, &sidInfo.dwServiceSidType, sizeof sidInfo.dwServiceSidType);
  }

  SC_ACTION actions[3] = {
      {SC_ACTION_RESTART, kRestartDelayMs}, {SC_ACTION_RESTART, kRestartDelayMs}, {SC_ACTION_RESTART, kRestartDelayMs}};
  SERVICE_FAILURE_ACTIONSW failure{kFailureResetSeconds, nullptr, nullptr, 3, actions};
  BYTE stored[512];
  DWORD needed = 0;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) ||
      !QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, stored, sizeof stored, &needed)) {
    // Windows' own layout of the value: reset period, two unused words, the
    // number of actions, a non-zero word where the pointer to them was, and
    // the actions.
    const DWORD header[5] = {kFailureResetSeconds, 0, 0, 3, 1};
    BYTE value[sizeof header + sizeof actions];
    std::memcpy(value, header, sizeof header);
    std::memcpy(value + sizeof header, actions, sizeof actions);
    StoreConfigValue(L"FailureActions", REG_BINARY, value, sizeof value);
  }
}

std::wstring EventSourceKey() { return kEventSourcesKey + Wide(svc::texts::kEventSourceName); }

// The service's source in the Application log. The event viewer reads the
// events' texts from the message table in this program file, the one the
// service runs from. Only an administrator may add a source; the service, as
// LocalService, could not.
SetupOutcome AddEventSource() {
  UniqueRegistryKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                   key.put(), nullptr);
  if (status != ERROR_SUCCESS) return {static_cast<unsigned long>(status), "RegCreateKeyEx"};
  const std::wstring program = Wide(ProgramFilePath());
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  status =
      RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                     static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS) {
    status =
        RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  if (status != ERROR_SUCCESS) return {static_cast<unsigned long>(status), "RegSetValueEx"};
  return {};
}

// Events reported before stay in the log, but without their texts.
SetupOutcome RemoveEventSource() {
  const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey().c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return {static_cast<unsigned long>(status), "RegDeleteKey"};
  }
  return {};
}

// Not in every SDK's headers: "the path contains a link" (Windows 10).
constexpr DWORD kErrorReparsePointEncountered = 4395;

// Creates the log folder and lets the service write into it; the error
// number when its rules could not be set.
unsigned long PrepareDataFolder() {
  MakeFolders(ServiceDataFolder());
  // Never the rules of what a link planted there points to. The folder is
  // held open, without leave to rename or delete it, until its rules are set,
  // so it cannot be swapped for a link after the check.
  std::wstring folder = Wide(ServiceDataFolder());
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  const UniqueFileHandle held(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!held) return GetLastError();
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(held.get(), &information)) return GetLastError();
  WinFileSystem files;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || files.IsLink(Utf8(folder)) ||
      files.IsLink(Utf8(folder.substr(0, folder.find_last_of(L'\\'))))) {
    return kErrorReparsePointEncountered;
  }
  UniqueLocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(DataFolderSddl().c_str(), SDDL_REVISION_1,
                                                            descriptor.put(), nullptr)) {
    return GetLastError();
  }
  // Administrators own the folder: whoever made it before (any user may make
  // folders in the machine's data folder) keeps no right to change its rules.
  // Protected, the rules are these alone, and its files, the log among them,
  // inherit them.
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL rules = nullptr;
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &rules, &defaulted) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
    return GetLastError();
  }
  return SetNamedSecurityInfoW(
      folder.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, administrators,
      nullptr, rules, nullptr);
}

bool WaitForState(SC_HANDLE service, DWORD wanted) {
  for (int i = 0; i < 100; ++i) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == wanted) return true;
    Sleep(100);
  }
  return false;
}

// Windows' time service reads its settings anew when told so; a stopped one
// reads them when it starts.
void TellWindowsTimeToReadItsSettings() {
  const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return;
  const UniqueServiceHandle service(OpenServiceW(manager.get(), L"W32Time", SERVICE_PAUSE_CONTINUE));
  if (!service) return;
  SERVICE_STATUS status{};
  ControlService(service.get(), SERVICE_CONTROL_PARAMCHANGE, &status);
}

void HandOverFromWindowsTime() {
  WinRegistry registry;
  if (svc::StopWindowsTime(registry, IsDomainMember()) == svc::WindowsTimeHandOver::Stopped) {
    TellWindowsTimeToReadItsSettings();
  }
}

}  // namespace

std::wstring ServiceName() { return Wide(svc::texts::kServiceName); }

std::wstring ServiceSidText() { return Wide(svc::ServiceSid(svc::texts::kServiceName)); }

bool ProcessHoldsServiceSid() {
  UniqueLocalMemory sid;
  if (!ConvertStringSidToSidW(ServiceSidText().c_str(), reinterpret_cast<PSID*>(sid.put()))) return false;
  BOOL member = FALSE;
  return CheckTokenMembership(nullptr, sid.get(), &member) && member;
}

std::string AllUsersDataFolder() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return AddTrailingBackslash(Utf8(path));
}

std::string ServiceDataFolder() {
  const std::string base = AllUsersDataFolder();
  return base.empty() ? base : base + kLogSubFolder;
}

SetupOutcome InstallService(const std::string& commandLine) {
  const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT));
  if (!manager) return Failed("OpenSCManager");
  const std::wstring name = ServiceName();
  const std::wstring display = Wide(svc::texts::kDisplayName);
  const std::wstring binary = Wide(commandLine);
  UniqueServiceHandle service(CreateServiceW(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                             binary.c_str(), nullptr, nullptr, nullptr, kServiceAccount, nullptr));
  if (!service) {
    if (GetLastError() != ERROR_SERVICE_EXISTS) return Failed("CreateService");
    // Installed before (an update): take this program and the settings anew.
    service.reset(OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!service) return Failed("OpenService");
    if (!ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                              binary.c_str(), nullptr, nullptr, nullptr, kServiceAccount, L"", display.c_str())) {
      return Failed("ChangeServiceConfig");
    }
  }
  ConfigureService(service.get());
  if (const unsigned long error = SecureMachineSettingsKey(); error != 0) return {error, "RegSetKeySecurity"};
  if (const unsigned long error = PrepareDataFolder(); error != 0) return {error, "SetNamedSecurityInfo"};
  if (SetupOutcome events = AddEventSource(); events.error != 0) return events;
  HandOverFromWindowsTime();
  if (!StartServiceW(service.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    return Failed("StartService");
  }
  return {};
}

void NotifySettingsChanged() {
  const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return;
  const UniqueServiceHandle service(OpenServiceW(manager.get(), ServiceName().c_str(), SERVICE_PAUSE_CONTINUE));
  if (!service) return;
  SERVICE_STATUS status{};
  ControlService(service.get(), SERVICE_CONTROL_PARAMCHANGE, &status);
}

SetupOutcome UninstallService() {
  const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Failed("OpenSCManager");
  const UniqueServiceHandle service(
      OpenServiceW(manager.get(), ServiceName().c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) return Failed("OpenService");
  SERVICE_STATUS status{};
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) WaitForState(service.get(), SERVICE_STOPPED);
  // Marked for deletion already (removed before, still open somewhere): it
  // goes when the last handle to it closes, which is all that was asked.
  if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return Failed("DeleteService");
  }
  if (SetupOutcome events = RemoveEventSource(); events.error != 0) return events;
  WinRegistry registry;
  if (svc::RestoreWindowsTime(registry) == svc::WindowsTimeHandOver::Restored) TellWindowsTimeToReadItsSettings();
  return {};
}

}  // namespace zeto::win
