/*
 * Turns a time service reply into an instant and a log line: reads the reply's milliseconds, adds
 * half the round trip, and writes the offset in seconds with a decimal comma.
 */
#include "sync/clock_offset.h"

#include <cstdlib>

#include "support/number_conversions.h"
#include "sync/texts.h"
#include "sync/time_service.h"

namespace zeto::sync {

std::optional<int> ReplyMilliseconds(std::string_view data, std::size_t offset) {
  if (offset >= data.size() || data[offset] != service::kMillisecondsSeparator) return std::nullopt;
  int value = 0;
  int digits = 0;
  // Digits are read up to the first non-digit; a fourth digit rejects the whole millisecond part.
  for (std::size_t i = offset + 1; i < data.size() && IsDigit(data[i]); ++i) {
    if (++digits > 3) return std::nullopt;
    value = value * 10 + (data[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  // Pads to three places: ".12" reads as 12 and becomes 120 ms.
  for (int i = digits; i < 3; ++i) value *= 10;
  return value;
}

std::int64_t RoundedMilliseconds(std::int64_t microseconds) {
  // Rounds halves away from zero on both sides: 1500 gives 2 and -1500 gives -2.
  return microseconds >= 0 ? (microseconds + 500) / 1000 : -((-microseconds + 500) / 1000);
}

UtcMilliseconds ServiceTimeAtArrival(const DateTime& utc, std::optional<int> milliseconds,
                                     std::int64_t roundTripMicroseconds) {
  return UtcMillisecondsOf(utc, milliseconds.value_or(500)) + RoundedMilliseconds(roundTripMicroseconds / 2);
}

std::string OffsetLogLine(std::int64_t offsetMilliseconds, std::int64_t roundTripMicroseconds) {
  const std::int64_t magnitude = std::llabs(offsetMilliseconds);
  std::string fraction = std::to_string(magnitude % 1000);
  // Zero-pads the fraction, so -1005 ms is written "-1,005".
  fraction.insert(0, 3 - fraction.size(), '0');
  return texts::kOffsetPrefix + std::string(offsetMilliseconds < 0 ? "-" : "+") + std::to_string(magnitude / 1000) +
         "," + fraction + texts::kOffsetRoundTrip + std::to_string(RoundedMilliseconds(roundTripMicroseconds)) +
         texts::kOffsetRoundTripUnit;
}

}  // namespace zeto::sync
