/*
 * Reads from the service control manager what the program needs to decide who sets the clock: the
 * service's start type, its run state and process, and whether this process's token holds the
 * system-time privilege. Every query opens its own handles and, on any failure, falls back to a
 * fixed answer (Missing, 0, stopping, empty text or false) instead of reporting an error.
 */
#include "app/service_control_win.h"

#include <vector>

#include "app/texts.h"
#include "service/texts.h"
#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

// The connect right is enough to open the manager; only the service handle carries the requested
// access. The result is an empty handle when either open fails.
UniqueServiceHandle OpenZetoService(DWORD access) {
  const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return {};
  return UniqueServiceHandle(OpenServiceW(manager.get(), Wide(svc::texts::kServiceName).c_str(), access));
}

bool QueryStatus(SERVICE_STATUS_PROCESS& status) {
  const UniqueServiceHandle service = OpenZetoService(SERVICE_QUERY_STATUS);
  DWORD needed = 0;
  // The call requires needed, but it is not used: SERVICE_STATUS_PROCESS has a fixed size.
  return service && QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                         sizeof status, &needed);
}

}  // namespace

app::ServiceRegistration QueryServiceRegistration() {
  const UniqueServiceHandle service = OpenZetoService(SERVICE_QUERY_CONFIG);
  if (!service) return app::ServiceRegistration::Missing;
  DWORD needed = 0;
  // Size query: called with no buffer, it fails and reports how many bytes the configuration and
  // its strings need.
  QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  if (needed == 0) return app::ServiceRegistration::Missing;
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.get(), config, needed, &needed)) return app::ServiceRegistration::Missing;
  // Every other start type counts as Disabled, including disabled, boot start and system start.
  return config->dwStartType == SERVICE_AUTO_START || config->dwStartType == SERVICE_DEMAND_START
             ? app::ServiceRegistration::Enabled
             : app::ServiceRegistration::Disabled;
}

DWORD ServiceProcessId() {
  SERVICE_STATUS_PROCESS status{};
  // A failed query and a stopped service both give 0.
  return QueryStatus(status) && status.dwCurrentState != SERVICE_STOPPED ? status.dwProcessId : 0;
}

bool ServiceStopping() {
  SERVICE_STATUS_PROCESS status{};
  // A failed query counts as stopping, so the caller treats a service it cannot ask as gone.
  return !QueryStatus(status) || status.dwCurrentState == SERVICE_STOPPED ||
         status.dwCurrentState == SERVICE_STOP_PENDING;
}

std::string ServiceStateText() {
  const app::ServiceRegistration registration = QueryServiceRegistration();
  if (registration == app::ServiceRegistration::Missing) return {};
  if (registration == app::ServiceRegistration::Disabled) return app::texts::kServiceStateDisabled;
  SERVICE_STATUS_PROCESS status{};
  if (!QueryStatus(status)) return app::texts::kServiceStateUnknown;
  switch (status.dwCurrentState) {
    case SERVICE_RUNNING:
      return app::texts::kServiceStateRunning;
    case SERVICE_STOPPED:
      return app::texts::kServiceStateStopped;
    default:
      // Start pending, stop pending, paused and the like all read as changing.
      return app::texts::kServiceStateChanging;
  }
}

bool ProcessMaySetClock() {
  UniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  LUID systemTime{};
  if (!LookupPrivilegeValueW(nullptr, SE_SYSTEMTIME_NAME, &systemTime)) return false;
  DWORD needed = 0;
  GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), needed, &needed)) return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  // Only the privilege's presence in the token's list is checked, not whether it is enabled.
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID& luid = privileges->Privileges[i].Luid;
    if (luid.LowPart == systemTime.LowPart && luid.HighPart == systemTime.HighPart) return true;
  }
  return false;
}

}  // namespace zeto::win
