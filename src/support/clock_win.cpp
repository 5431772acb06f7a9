#include "support/clock_win.h"

#include <windows.h>

#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

DateTime FromSystemTime(const SYSTEMTIME& time) {
  return DateTime{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

SYSTEMTIME ToSystemTime(const DateTime& value) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(value.year);
  time.wMonth = static_cast<WORD>(value.month);
  time.wDayOfWeek = 0;
  time.wDay = static_cast<WORD>(value.day);
  time.wHour = static_cast<WORD>(value.hour);
  time.wMinute = static_cast<WORD>(value.minute);
  time.wSecond = static_cast<WORD>(value.second);
  time.wMilliseconds = 0;
  return time;
}

long long FileTimeSeconds(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<long long>(value.QuadPart / 10000000ULL);
}

FILETIME FileTimeOfSeconds(long long seconds) {
  ULARGE_INTEGER value;
  value.QuadPart = static_cast<ULONGLONG>(seconds) * 10000000ULL;
  return FILETIME{value.LowPart, value.HighPart};
}

long long UtcSeconds(const SYSTEMTIME& utc) {
  FILETIME file;
  if (!SystemTimeToFileTime(&utc, &file)) return 0;
  return FileTimeSeconds(file);
}

// Setting the clock needs this privilege enabled in the process token, even
// for an administrator.
void EnableSystemTimePrivilege() {
  UniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, SE_SYSTEMTIME_NAME, &privileges.Privileges[0].Luid)) return;
  AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

std::string FormatWith(const DateTime& local, bool date) {
  const SYSTEMTIME time = ToSystemTime(local);
  wchar_t buffer[128] = {};
  const int written = date ? GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, buffer, 128)
                           : GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, buffer, 128);
  return written > 0 ? Utf8(buffer) : std::string();
}

}  // namespace

DateTime SystemClock::LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return FromSystemTime(now);
}

ClockSetResult SystemClock::SetSystemTimeUtc(const DateTime& utc) {
  EnableSystemTimePrivilege();
  const SYSTEMTIME time = ToSystemTime(utc);
  if (SetSystemTime(&time)) return {};
  return ClockSetResult{false, GetLastError()};
}

std::string SystemClock::ShortDateText(const DateTime& local) { return FormatWith(local, true); }
std::string SystemClock::LongTimeText(const DateTime& local) { return FormatWith(local, false); }

DateTime SimulatedClock::LocalNow() {
  SYSTEMTIME utcNow;
  GetSystemTime(&utcNow);
  const FILETIME shifted = FileTimeOfSeconds(UtcSeconds(utcNow) + offsetSeconds_);
  SYSTEMTIME shiftedUtc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&shifted, &shiftedUtc) || !SystemTimeToTzSpecificLocalTime(nullptr, &shiftedUtc, &local)) {
    return SystemClock::LocalNow();
  }
  return FromSystemTime(local);
}

ClockSetResult SimulatedClock::SetSystemTimeUtc(const DateTime& utc) {
  const SYSTEMTIME target = ToSystemTime(utc);
  FILETIME check;
  if (!SystemTimeToFileTime(&target, &check)) return ClockSetResult{false, ERROR_INVALID_PARAMETER};
  SYSTEMTIME utcNow;
  GetSystemTime(&utcNow);
  offsetSeconds_ = UtcSeconds(target) - UtcSeconds(utcNow);
  return {};
}

}  // namespace zeto::win
