// Reading the time service's reply.
#pragma once

#include <string_view>

#include "support/platform.h"

namespace zeto::sync {

enum class ReplyKind {
  Empty,     // no data at all
  NoMarker,  // not a reply of the service (provider page, failure text, ...)
  Outdated,  // the service no longer serves this version
  Time,      // six fields that form a valid date and time
  BadTime,   // marker present, but the fields are no valid date and time
};

struct TimeReply {
  ReplyKind kind = ReplyKind::Empty;
  DateTime utc;  // for Time and BadTime: the fields as read
};

// One two-character field: leading blanks skipped, the number it begins with,
// rounded halves to even; missing characters read as 0.
int ReadReplyField(std::string_view data, std::size_t offset);

bool IsValidDateTime(const DateTime& value);

TimeReply ParseTimeReply(std::string_view data, std::string_view marker);

}  // namespace zeto::sync
