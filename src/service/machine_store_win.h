// The machine's settings key of the service.
#pragma once

#include "service/machine_settings.h"
#include "settings/registry_store_win.h"
#include "support/text_win.h"

namespace zeto::win {

// Values of HKLM\Software\MERVAN Software\ZETO\Dienst.
inline RegistrySettingsStore MachineSettingsStore() {
  return RegistrySettingsStore(HKEY_LOCAL_MACHINE, Wide(svc::kMachineSettingsKey));
}

// Values of HKLM\Software\Policies\MERVAN Software\ZETO\Dienst as they are now.
inline RegistryPolicySource MachinePolicySource() {
  return RegistryPolicySource(HKEY_LOCAL_MACHINE, Wide(svc::kMachinePolicyKey));
}

// The service's settings as they are now: where a policy decides a value, the
// policy's; the password unprotected.
svc::MachineSettings ReadMachineSettings();

// Creates the key if needed and restricts it to Administrators, SYSTEM and
// the service's own SID (read only). Returns a Windows error number, 0 on success.
unsigned long SecureMachineSettingsKey();

}  // namespace zeto::win
