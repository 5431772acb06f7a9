/*
 * Opens the system clock's rate for the service. It first enables the right to set the time, then
 * uses the precise adjustment interface when kernel32 exports both of its functions, and the
 * classic one otherwise, keeping the clock's increment as the dither's unit. SetRatePpm gives the
 * dither its target and applies the first value at once. Tick applies the next value each second,
 * but only while an adjustment is in force. Release hands the clock back to its own rate, once.
 */
#include "service/clock_rate_win.h"

#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

using GetPreciseFunction = BOOL(WINAPI*)(PDWORD64, PDWORD64, PBOOL);

// A service holds the right to set the clock, but disabled until it asks.
bool EnableTimePrivilege() {
  UniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, SE_SYSTEMTIME_NAME, &privileges.Privileges[0].Luid)) return false;
  // AdjustTokenPrivileges can succeed without assigning the privilege and report
  // ERROR_NOT_ALL_ASSIGNED through GetLastError, so the return value alone does not prove the
  // right is held.
  return AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) &&
         GetLastError() == ERROR_SUCCESS;
}

template <typename Function>
Function Lookup(const char* name) {
  // kernel32 is loaded in every Windows process, so looking it up needs no load and leaves no
  // reference to release.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

}  // namespace

std::unique_ptr<SystemClockRate> SystemClockRate::Open() {
  if (!EnableTimePrivilege()) return nullptr;
  const auto getPrecise = Lookup<GetPreciseFunction>("GetSystemTimeAdjustmentPrecise");
  const auto setPrecise = Lookup<SetPreciseFunction>("SetSystemTimeAdjustmentPrecise");
  if (getPrecise && setPrecise) {
    DWORD64 adjustment = 0;
    DWORD64 increment = 0;
    BOOL disabled = TRUE;
    // A zero increment would give the dither no unit (its resolution divides by it), so the
    // interface counts as unusable.
    if (getPrecise(&adjustment, &increment, &disabled) && increment != 0) {
      return std::unique_ptr<SystemClockRate>(new SystemClockRate(setPrecise, increment));
    }
  }
  DWORD adjustment = 0;
  DWORD increment = 0;
  BOOL disabled = TRUE;
  if (!GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0) return nullptr;
  return std::unique_ptr<SystemClockRate>(new SystemClockRate(nullptr, increment));
}

bool SystemClockRate::Apply(DWORD64 adjustmentUnits) {
  // FALSE as the second argument means the adjustment is not disabled, so it takes effect.
  if (setPrecise_) return setPrecise_(adjustmentUnits, FALSE) != FALSE;
  return SetSystemTimeAdjustment(static_cast<DWORD>(adjustmentUnits), FALSE) != FALSE;
}

bool SystemClockRate::SetRatePpm(double ratePpm) {
  dither_.SetRatePpm(ratePpm);
  adjusting_ = Apply(dither_.Next());
  return adjusting_;
}

void SystemClockRate::Tick() {
  // Before a SetRatePpm the system accepted, or after Release, nothing is applied and the clock
  // keeps its own rate.
  if (adjusting_) Apply(dither_.Next());
}

void SystemClockRate::Release() {
  if (!adjusting_) return;
  adjusting_ = false;
  if (setPrecise_) {
    // TRUE disables the adjustment: the system adds its own increment again.
    setPrecise_(0, TRUE);
  } else {
    SetSystemTimeAdjustment(0, TRUE);
  }
}

}  // namespace zeto::win
