// How far the clock is from the time service, to the millisecond.
//
// Units and signs, once for the whole file:
// - a UTC instant is milliseconds since 1970-01-01 00:00:00 UTC (proleptic
//   Gregorian calendar), as `UtcMilliseconds`;
// - a round trip is measured on a monotonic clock in microseconds, from the
//   moment the request left to the moment the reply arrived;
// - an offset is service time minus clock time: positive when the clock is
//   behind and is put forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/platform.h"

namespace zeto::sync {

// A reply that took longer than this on its way could leave the clock off by
// up to half of it (a proxy that holds the request delays the answer, not the
// question): such a reply is not used.
inline constexpr std::int64_t kMaxRoundTripMicroseconds = 4'000'000;

// The milliseconds a reply names right behind its six fields: "." and one to
// three digits (".1" is 100 ms) at `offset`, ending there or before a
// character that is no digit. Anything else names none.
std::optional<int> ReplyMilliseconds(std::string_view data, std::size_t offset);

// The service's time at the moment the reply arrived: the named time plus
// half the round trip. A reply without milliseconds was written somewhere in
// its second, so its middle is the best guess.
UtcMilliseconds ServiceTimeAtArrival(const DateTime& utc, std::optional<int> milliseconds,
                                     std::int64_t roundTripMicroseconds);

// Whole milliseconds of a span in microseconds, rounded to the nearest.
std::int64_t RoundedMilliseconds(std::int64_t microseconds);

// The log line "Abweichung: +0,734 s (Laufzeit 12 ms)".
std::string OffsetLogLine(std::int64_t offsetMilliseconds, std::int64_t roundTripMicroseconds);

}  // namespace zeto::sync
