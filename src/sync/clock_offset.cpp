#include "sync/clock_offset.h"

#include <cstdlib>

#include "sync/texts.h"

namespace zeto::sync {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil), valid for every year the program meets.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

UtcMilliseconds UtcMillisecondsOf(const DateTime& utc, int milliseconds) {
  const std::int64_t days = DaysFromCivil(utc.year, utc.month, utc.day);
  const std::int64_t seconds = days * 86400 + utc.hour * 3600 + utc.minute * 60 + utc.second;
  return seconds * 1000 + milliseconds;
}

std::optional<int> ReplyMilliseconds(std::string_view data, std::size_t offset) {
  if (offset >= data.size() || data[offset] != '.') return std::nullopt;
  int value = 0;
  int digits = 0;
  for (std::size_t i = offset + 1; i < data.size() && IsDigit(data[i]); ++i) {
    if (++digits > 3) return std::nullopt;
    value = value * 10 + (data[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  for (int i = digits; i < 3; ++i) value *= 10;
  return value;
}

std::int64_t RoundedMilliseconds(std::int64_t microseconds) {
  return microseconds >= 0 ? (microseconds + 500) / 1000 : -((-microseconds + 500) / 1000);
}

UtcMilliseconds ServiceTimeAtArrival(const DateTime& utc, std::optional<int> milliseconds,
                                     std::int64_t roundTripMicroseconds) {
  return UtcMillisecondsOf(utc, milliseconds.value_or(500)) + RoundedMilliseconds(roundTripMicroseconds / 2);
}

std::string OffsetLogLine(std::int64_t offsetMilliseconds, std::int64_t roundTripMicroseconds) {
  const std::int64_t magnitude = std::llabs(offsetMilliseconds);
  std::string fraction = std::to_string(magnitude % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return texts::kOffsetPrefix + std::string(offsetMilliseconds < 0 ? "-" : "+") + std::to_string(magnitude / 1000) +
         "," + fraction + texts::kOffsetRoundTrip + std::to_string(RoundedMilliseconds(roundTripMicroseconds)) +
         texts::kOffsetRoundTripUnit;
}

}  // namespace zeto::sync
