// Reading the time service's reply.
#pragma once

#include <optional>
#include <string_view>

#include "support/platform.h"

namespace zeto::sync {

enum class ReplyKind {
  Empty,     // no data at all
  NoMarker,  // not a reply of the service (provider page, failure text, ...)
  Outdated,  // the service no longer serves this version
  Fields,    // the marker, followed by the six time fields
};

// What kind of reply `data` is; the time fields are not read.
ReplyKind ClassifyReply(std::string_view data, std::string_view marker);

// One two-character field: leading blanks skipped, the number it begins with,
// rounded halves to even; missing characters read as 0.
int ReadReplyField(std::string_view data, std::size_t offset);

bool IsValidDateTime(const DateTime& value);

// The UTC time that the six fields behind the marker name, or nothing when
// they cannot be true: no valid date and time, a year field that is not two
// digits (a sign, a blank, a letter), or a moment before `earliest`.
std::optional<DateTime> ReadReplyTime(std::string_view data, std::size_t fieldsOffset, const DateTime& earliest);

// The day before the one the compiler's __DATE__ ("Dec 13 2026") names, at
// midnight: no true reply can name an earlier moment, whatever the time zone
// of the build. Year 0 when the text cannot be read.
DateTime DayBeforeBuildDate(std::string_view compilerDate);

}  // namespace zeto::sync
