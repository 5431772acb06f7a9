/*
 * Converts between calendar DateTime values and UTC milliseconds through a day count since
 * 1970-01-01. Every division is floored, so instants before 1970 land on the right day and second.
 * It also builds the user's date-and-time text from a Clock's two formats.
 */
#include "support/platform.h"

namespace zeto {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil), valid for every year the program meets.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March, so February and its leap day end the year, and January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // Day of the March-based year: March 1 gives 0, and January 1 (month + 9 = 10) gives (1530 + 2)
  // / 5 = 306.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The date of a day count since 1970-01-01 (H. Hinnant's civil_from_days).
DateTime CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  DateTime date;
  date.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  date.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
  // Rounds toward minus infinity, unlike plain /: FloorDivide(-1, 1000) is -1, not 0.
  return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

}  // namespace

UtcMilliseconds UtcMillisecondsOf(const DateTime& utc, int milliseconds) {
  const std::int64_t days = DaysFromCivil(utc.year, utc.month, utc.day);
  const std::int64_t seconds = days * 86400 + utc.hour * 3600 + utc.minute * 60 + utc.second;
  return seconds * 1000 + milliseconds;
}

DateTime DateTimeOfUtcMilliseconds(UtcMilliseconds instant, int* milliseconds) {
  const std::int64_t seconds = FloorDivide(instant, 1000);
  // Instant -1 gives second -1 and millisecond 999, so the millisecond always stays within 0 to
  // 999.
  if (milliseconds != nullptr) *milliseconds = static_cast<int>(instant - seconds * 1000);
  const std::int64_t days = FloorDivide(seconds, 86400);
  // After the floor division secondOfDay is always 0 to 86399, so hour, minute and second stay in
  // range before 1970 too.
  const std::int64_t secondOfDay = seconds - days * 86400;
  DateTime value = CivilFromDays(days);
  value.hour = static_cast<int>(secondOfDay / 3600);
  value.minute = static_cast<int>(secondOfDay / 60 % 60);
  value.second = static_cast<int>(secondOfDay % 60);
  return value;
}

std::string DateTimeText(Clock& clock, const DateTime& local) {
  std::string text = clock.ShortDateText(local);
  if (local.hour != 0 || local.minute != 0 || local.second != 0) text += " " + clock.LongTimeText(local);
  return text;
}

}  // namespace zeto
