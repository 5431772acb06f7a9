/*
 * Reads and sets the Windows clock in UTC milliseconds since 1970, converting through FILETIME and
 * SYSTEMTIME, and formats local dates and times in the user's locale. SystemClock acts on the real
 * clock. SimulatedClock leaves the real clock alone and adds an offset plus a parts-per-million
 * drift, measured from an anchor instant, to each real reading. One mutex guards its offset,
 * anchor and adjustment. Reanchor folds the drift so far into the offset before the rate changes,
 * so the reading does not jump. PerformanceCounterMicroseconds gives a steadily rising count for
 * measuring intervals.
 */
#include "support/clock_win.h"

#include <windows.h>

#include <cmath>

#include "support/text_win.h"
#include "support/unique_handle_win.h"

namespace zeto::win {

namespace {

// FILETIME counts 100 ns since 1601-01-01; this many of them lie before 1970.
constexpr long long kFileTimeUnitsPerMillisecond = 10000;
constexpr long long kFileTimeAt1970 = 116444736000000000LL;

DateTime FromSystemTime(const SYSTEMTIME& time) {
  return DateTime{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

SYSTEMTIME ToSystemTime(const DateTime& value, int milliseconds = 0) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(value.year);
  time.wMonth = static_cast<WORD>(value.month);
  time.wDayOfWeek = 0;
  time.wDay = static_cast<WORD>(value.day);
  time.wHour = static_cast<WORD>(value.hour);
  time.wMinute = static_cast<WORD>(value.minute);
  time.wSecond = static_cast<WORD>(value.second);
  time.wMilliseconds = static_cast<WORD>(milliseconds);
  return time;
}

// The record SetSystemTime takes, milliseconds included.
SYSTEMTIME SystemTimeOf(UtcMilliseconds instant) {
  int milliseconds = 0;
  const DateTime utc = DateTimeOfUtcMilliseconds(instant, &milliseconds);
  return ToSystemTime(utc, milliseconds);
}

UtcMilliseconds MillisecondsOfFileTime(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  // Example: a FILETIME of kFileTimeAt1970 + 10000 gives 1 ms. Integer division truncates toward
  // zero, so an instant before 1970 loses its fraction toward 1970.
  return (static_cast<long long>(value.QuadPart) - kFileTimeAt1970) / kFileTimeUnitsPerMillisecond;
}

FILETIME FileTimeOfMilliseconds(UtcMilliseconds instant) {
  ULARGE_INTEGER value;
  // This is the inverse of MillisecondsOfFileTime and is exact, because each millisecond is a
  // whole 10000 units.
  value.QuadPart = static_cast<ULONGLONG>(instant * kFileTimeUnitsPerMillisecond + kFileTimeAt1970);
  return FILETIME{value.LowPart, value.HighPart};
}

// GetSystemTimePreciseAsFileTime exists from Windows 8 on; Windows 7 reads
// the clock only to its tick (about 16 ms).
UtcMilliseconds ReadSystemClock() {
  using PreciseReader = void(WINAPI*)(LPFILETIME);
  // The function is looked up once per process and then called through this pointer on every read.
  static const PreciseReader precise = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<PreciseReader>(
                        reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")))
                  : nullptr;
  }();
  FILETIME now;
  if (precise) {
    precise(&now);
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  return MillisecondsOfFileTime(now);
}

// Setting the clock needs this privilege enabled in the process token, even
// for an administrator.
void EnableSystemTimePrivilege() {
  UniqueKernelHandle token;
  // Failures here are ignored; a missing privilege then shows up as SetSystemTime's error.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, SE_SYSTEMTIME_NAME, &privileges.Privileges[0].Luid)) return;
  // The previous privilege state is not kept, so the privilege stays enabled for the rest of the
  // process.
  AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

std::string FormatWith(const DateTime& local, bool date) {
  const SYSTEMTIME time = ToSystemTime(local);
  wchar_t buffer[128] = {};
  const int written = date ? GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, buffer, 128)
                           : GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, buffer, 128);
  // A failed format gives an empty text rather than an error; the buffer limits the result to 128
  // characters.
  return written > 0 ? Utf8(buffer) : std::string();
}

// The local date and time of a UTC instant, to the second.
bool LocalOf(UtcMilliseconds instant, DateTime& local) {
  const FILETIME file = FileTimeOfMilliseconds(instant);
  SYSTEMTIME utc;
  SYSTEMTIME converted;
  // The nullptr selects the current time zone, so the result follows that zone's daylight-saving
  // rule for the given date.
  if (!FileTimeToSystemTime(&file, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &converted)) return false;
  local = FromSystemTime(converted);
  return true;
}

}  // namespace

DateTime SystemClock::LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return FromSystemTime(now);
}

UtcMilliseconds SystemClock::UtcNow() { return ReadSystemClock(); }

ClockSetResult SystemClock::SetSystemTimeUtc(UtcMilliseconds utc) {
  EnableSystemTimePrivilege();
  const SYSTEMTIME time = SystemTimeOf(utc);
  if (SetSystemTime(&time)) return {};
  // On failure the result carries false and GetLastError's code.
  return ClockSetResult{false, GetLastError()};
}

std::string SystemClock::ShortDateText(const DateTime& local) { return FormatWith(local, true); }
std::string SystemClock::LongTimeText(const DateTime& local) { return FormatWith(local, false); }

DateTime SimulatedClock::LocalNow() {
  DateTime local;
  // If the conversion fails, the real local time is returned instead.
  return LocalOf(UtcNow(), local) ? local : SystemClock::LocalNow();
}

SimulatedClock::SimulatedClock(long long offsetMilliseconds, double ratePpm)
    : offsetMilliseconds_(static_cast<double>(offsetMilliseconds)), anchorSystem_(ReadSystemClock()), ratePpm_(ratePpm) {}

UtcMilliseconds SimulatedClock::Read(UtcMilliseconds system) const {
  const double elapsed = static_cast<double>(system - anchorSystem_);
  // Example: with an offset of 500 ms, 1,000,000 ms since the anchor, a rate of 10 ppm and an
  // adjustment of 0, the drift is 10 ms and 510 ms is added to the system reading.
  return system + static_cast<UtcMilliseconds>(std::llround(offsetMilliseconds_ +
                                                            elapsed * (ratePpm_ + adjustmentPpm_) * 1e-6));
}

void SimulatedClock::Reanchor(UtcMilliseconds system) {
  const double elapsed = static_cast<double>(system - anchorSystem_);
  // Adds the drift since the anchor to the offset and moves the anchor to now, so Read gives the
  // same value just before and just after a rate change.
  offsetMilliseconds_ += elapsed * (ratePpm_ + adjustmentPpm_) * 1e-6;
  anchorSystem_ = system;
}

UtcMilliseconds SimulatedClock::UtcNow() {
  const std::lock_guard lock(mutex_);
  return Read(ReadSystemClock());
}

ClockSetResult SimulatedClock::SetSystemTimeUtc(UtcMilliseconds utc) {
  // The same dates as the real clock refuses (year 2000 month 0, ...).
  const SYSTEMTIME target = SystemTimeOf(utc);
  FILETIME check;
  // Converting the target to a FILETIME rejects invalid dates before any state changes.
  if (!SystemTimeToFileTime(&target, &check)) return ClockSetResult{false, ERROR_INVALID_PARAMETER};
  const std::lock_guard lock(mutex_);
  const UtcMilliseconds system = ReadSystemClock();
  anchorSystem_ = system;
  // The new offset makes Read at this instant return utc; with the anchor moved to now, the drift
  // restarts from zero.
  offsetMilliseconds_ = static_cast<double>(utc - system);
  return {};
}

void SimulatedClock::SetAdjustmentPpm(double adjustmentPpm) {
  const std::lock_guard lock(mutex_);
  // Reanchoring first keeps the drift accumulated so far at the old rate.
  Reanchor(ReadSystemClock());
  adjustmentPpm_ = adjustmentPpm;
}

std::int64_t PerformanceCounterMicroseconds() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);  // never fails from Windows XP on
    return static_cast<std::int64_t>(value.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Whole seconds and the rest apart, so the product cannot overflow.
  const std::int64_t seconds = counter.QuadPart / frequency;
  const std::int64_t rest = counter.QuadPart % frequency;
  // Example: a frequency of 10 MHz and a counter of 25,000,003 give 2 s and a rest of 5,000,003,
  // so the result is 2,000,000 + 500,000 = 2,500,000 µs.
  return seconds * 1000000 + rest * 1000000 / frequency;
}

}  // namespace zeto::win
