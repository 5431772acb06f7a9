#include "sync/time_reply.h"

#include <string>

#include "sync/time_service.h"
#include "support/number_conversions.h"

namespace zeto::sync {

int ReadReplyField(std::string_view data, std::size_t offset) {
  const std::string_view field = offset < data.size() ? data.substr(offset, 2) : std::string_view{};
  const auto value = ToInt32(LeadingNumber(field));
  return value ? *value : 0;
}

bool IsValidDateTime(const DateTime& value) {
  static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (value.month < 1 || value.month > 12) return false;
  const bool leap = (value.year % 4 == 0 && value.year % 100 != 0) || value.year % 400 == 0;
  const int days = kDaysInMonth[value.month - 1] + (value.month == 2 && leap ? 1 : 0);
  return value.day >= 1 && value.day <= days && value.hour >= 0 && value.hour <= 23 && value.minute >= 0 &&
         value.minute <= 59 && value.second >= 0 && value.second <= 59;
}

TimeReply ParseTimeReply(std::string_view data, std::string_view marker) {
  TimeReply reply;
  if (data.empty()) return reply;
  if (data.size() < marker.size() || data.substr(0, marker.size()) != marker) {
    reply.kind = ReplyKind::NoMarker;
    return reply;
  }
  const std::size_t fields = marker.size();
  if (data.substr(fields, 3) == service::kOutdatedReply) {
    reply.kind = ReplyKind::Outdated;
    return reply;
  }
  reply.utc.year = 2000 + ReadReplyField(data, fields);
  reply.utc.month = ReadReplyField(data, fields + 2);
  reply.utc.day = ReadReplyField(data, fields + 4);
  reply.utc.hour = ReadReplyField(data, fields + 6);
  reply.utc.minute = ReadReplyField(data, fields + 8);
  reply.utc.second = ReadReplyField(data, fields + 10);
  reply.kind = IsValidDateTime(reply.utc) ? ReplyKind::Time : ReplyKind::BadTime;
  return reply;
}

}  // namespace zeto::sync
