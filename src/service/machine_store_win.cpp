/*
 * Reads the service's machine settings with the machine policy laid over them, and restricts the
 * settings key to Administrators and SYSTEM with read access for the service's own SID.
 * SecureMachineSettingsKey creates the key when it is missing.
 */
#include "service/machine_store_win.h"

#include <windows.h>
// These need windows.h first.
#include <sddl.h>

#include "service/service_setup_win.h"
#include "settings/secret_protector_win.h"
#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

// Administrators and SYSTEM full control, the service (its own SID) read;
// not inherited from Software, where every user may read.
std::wstring MachineKeySddl() {
  return L"D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)(A;OICI;KR;;;" + ServiceSidText() + L")";
}

// RegCreateKeyExW opens the key or creates it when it does not exist yet; any failure gives an
// empty key, which callers test with its bool.
UniqueRegistryKey OpenMachineKey(REGSAM access) {
  UniqueRegistryKey key;
  const std::wstring path = Wide(svc::kMachineSettingsKey);
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS) {
    return {};
  }
  return key;
}

}  // namespace

svc::MachineSettings ReadMachineSettings() {
  RegistrySettingsStore local = MachineSettingsStore();
  RegistryPolicySource policy = MachinePolicySource();
  settings::PolicyOverlay store = svc::MachineSettingsWithPolicy(policy, local);
  MachineSecretProtector protector;
  return svc::LoadMachineSettings(store, protector);
}

unsigned long SecureMachineSettingsKey() {
  const UniqueRegistryKey section = OpenMachineKey(WRITE_DAC | KEY_QUERY_VALUE);
  // Any failure to open the key, whatever RegCreateKeyExW returned, is reported as
  // ERROR_ACCESS_DENIED.
  if (!section) return ERROR_ACCESS_DENIED;
  UniqueLocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(MachineKeySddl().c_str(), SDDL_REVISION_1,
                                                            descriptor.put(), nullptr)) {
    return GetLastError();
  }
  // Only the DACL is replaced, which WRITE_DAC allows; RegSetKeySecurity's result, 0 on success,
  // is returned as it is.
  return static_cast<unsigned long>(RegSetKeySecurity(section.get(), DACL_SECURITY_INFORMATION, descriptor.get()));
}

}  // namespace zeto::win
