/*
 * Reads the time service's reply. ClassifyReply sorts raw data by its marker. ReadReplyTime reads
 * the six fields behind the marker through ReadReplyField and accepts them only if IsValidDateTime
 * passes and the moment is not before `earliest`, which DayBeforeBuildDate can supply from
 * __DATE__.
 */
#include "sync/time_reply.h"

#include <array>
#include <string>

#include "support/number_conversions.h"
#include "sync/time_service.h"

namespace zeto::sync {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be 1 to 12, since it indexes the table; February gains a day in leap years,
  // so 2000 has 29 days but 2100 has 28.
  return kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

}  // namespace

ReplyKind ClassifyReply(std::string_view data, std::string_view marker) {
  if (data.empty()) return ReplyKind::Empty;
  if (data.size() < marker.size() || data.substr(0, marker.size()) != marker) return ReplyKind::NoMarker;
  // Only three characters behind the marker are compared here; whether the fields really follow is
  // left to ReadReplyTime.
  if (data.substr(marker.size(), 3) == service::kOutdatedReply) return ReplyKind::Outdated;
  return ReplyKind::Fields;
}

int ReadReplyField(std::string_view data, std::size_t offset) {
  // An offset at or past the end gives an empty field and thus 0; at the last character the field
  // holds only one character.
  const std::string_view field = offset < data.size() ? data.substr(offset, 2) : std::string_view{};
  const auto value = ToInt32(LeadingNumber(field));
  return value ? *value : 0;
}

bool IsValidDateTime(const DateTime& value) {
  // The month is checked on its own first because DaysInMonth indexes its table with it.
  if (value.month < 1 || value.month > 12) return false;
  return value.day >= 1 && value.day <= DaysInMonth(value.year, value.month) && value.hour >= 0 && value.hour <= 23 &&
         value.minute >= 0 && value.minute <= 59 && value.second >= 0 && value.second <= 59;
}

std::optional<DateTime> ReadReplyTime(std::string_view data, std::size_t fieldsOffset, const DateTime& earliest) {
  // The year decides about "before the build": it must be the two digits the
  // service writes, not whatever number a sign or a blank makes of them.
  const std::string_view year = fieldsOffset < data.size() ? data.substr(fieldsOffset, 2) : std::string_view{};
  if (year.size() != 2 || !IsDigit(year[0]) || !IsDigit(year[1])) return std::nullopt;
  DateTime utc;
  // Years run from 2000 to 2099. A field that reads as 0, such as a missing month, fails the check
  // below; fields 260229000000 name 2026-02-29 and are rejected.
  utc.year = 2000 + ReadReplyField(data, fieldsOffset);
  utc.month = ReadReplyField(data, fieldsOffset + 2);
  utc.day = ReadReplyField(data, fieldsOffset + 4);
  utc.hour = ReadReplyField(data, fieldsOffset + 6);
  utc.minute = ReadReplyField(data, fieldsOffset + 8);
  utc.second = ReadReplyField(data, fieldsOffset + 10);
  if (!IsValidDateTime(utc) || utc < earliest) return std::nullopt;
  return utc;
}

DateTime DayBeforeBuildDate(std::string_view compilerDate) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // __DATE__ always has 11 characters, padding a one-digit day with a blank as in "Jan  5 2026".
  if (compilerDate.size() != 11) return {};
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (compilerDate.substr(0, 3) == kMonths[i]) month = static_cast<int>(i) + 1;
  }
  const auto dayOfMonth = ToInt32(LeadingNumber(compilerDate.substr(4, 2)));
  const auto year = ToInt32(LeadingNumber(compilerDate.substr(7, 4)));
  if (month == 0 || !dayOfMonth || !year || *dayOfMonth < 1 || *dayOfMonth > DaysInMonth(*year, month)) return {};
  constexpr UtcMilliseconds kDay = 24 * 60 * 60 * 1000;
  // Subtracting a whole day crosses month and year ends: "Mar  1 2024" gives 2024-02-29 00:00,
  // "Jan  1 2026" gives 2025-12-31.
  return DateTimeOfUtcMilliseconds(UtcMillisecondsOf({*year, month, *dayOfMonth, 0, 0, 0}) - kDay);
}

}  // namespace zeto::sync
