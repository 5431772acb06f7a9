/*
 * Tests how a time service reply is sorted by its leading marker, and how the six two-character
 * date fields after it are read and checked. ReadReplyTime takes the full reply and the offset
 * where the fields begin, and refuses any date that cannot exist or that lies before a given
 * earliest moment. DayBeforeBuildDate turns a compiler-style date into such an earliest moment.
 */
#include "sync/time_reply.h"

#include <gtest/gtest.h>

#include "sync/time_service.h"

namespace zeto::sync {
namespace {

const std::string kMarker = service::kReplyMarker;
const DateTime kEarliest{2000, 1, 1, 0, 0, 0};

// Prepends the marker and passes its length, so the fields start right after it.
std::optional<DateTime> Read(const std::string& fields, const DateTime& earliest = kEarliest) {
  return ReadReplyTime(kMarker + fields, kMarker.size(), earliest);
}

// ERR counts only in upper case and right after the marker, whatever follows it. The marker itself
// must open the reply and match case, and a marker with nothing after it still counts as fields.
TEST(ClassifyReply, SortsTheSpecialReplies) {
  const struct {
    std::string data;
    ReplyKind kind;
  } cases[] = {
      {"", ReplyKind::Empty},
      {"Hallo Welt", ReplyKind::NoMarker},
      {kMarker.substr(0, 10), ReplyKind::NoMarker},
      {"#zeto-zeit#261213143059", ReplyKind::NoMarker},  // case-sensitive
      {kMarker + "ERR", ReplyKind::Outdated},
      {kMarker + "ERR trailing", ReplyKind::Outdated},
      {kMarker + "err", ReplyKind::Fields},
      {"x" + kMarker + "ERR", ReplyKind::NoMarker},
      {kMarker, ReplyKind::Fields},
      {kMarker + "261213143059", ReplyKind::Fields},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyReply(c.data, kMarker), c.kind) << c.data;
}

TEST(ReadReplyTime, ReadsTheSixFields) {
  EXPECT_EQ(Read("261213143059 und mehr"), (DateTime{2026, 12, 13, 14, 30, 59}));
  // A two-digit year is read in the 2000s: "99" gives 2099.
  EXPECT_EQ(Read("990101000000")->year, 2099);
  EXPECT_TRUE(Read("000229235959"));                                     // 2000 is a leap year
  // Short replies read missing fields as 0. Only the year must be two digits, so a blank may lead
  // a later field.
  EXPECT_EQ(Read("2612131430"), (DateTime{2026, 12, 13, 14, 30, 0}));    // missing seconds read as 0
  EXPECT_EQ(Read("2612131430 5"), (DateTime{2026, 12, 13, 14, 30, 5}));  // only the year must be two digits
}

// Every case fails either on a field out of range, on a date that does not exist, on a time before
// the earliest moment, or on a year that is not two digits.
TEST(ReadReplyTime, RefusesWhatCannotBeTrue) {
  const DateTime built{2026, 12, 12, 0, 0, 0};
  const struct {
    const char* fields;
    DateTime earliest;
  } cases[] = {
      {"", kEarliest},  // every field reads 0
      {"err", kEarliest},
      {"261399250000", kEarliest},
      {"260230120000", kEarliest},  // no 30 February
      {"250229120000", kEarliest},  // 2025 is no leap year
      {"261213246000", kEarliest},
      {"261211235959", built},  // a second before the earliest moment
      {"001213143059", built},
      {"+61213143059", kEarliest},  // a year with a sign, a blank or a letter
      {"-11213143059", kEarliest},
      {" 61213143059", kEarliest},
      {"6 1213143059", kEarliest},
      {"2x1213143059", kEarliest},
      {"2", kEarliest},
  };
  for (const auto& c : cases) EXPECT_FALSE(Read(c.fields, c.earliest)) << c.fields;
  EXPECT_TRUE(Read("261212000000", built));
}

// Takes the "Mmm dd yyyy" layout of __DATE__ and returns the day before at midnight, across month
// and year ends. Unreadable or impossible dates give year 0.
TEST(DayBeforeBuildDate, ReadsTheCompilersDate) {
  EXPECT_EQ(DayBeforeBuildDate("Dec 13 2026"), (DateTime{2026, 12, 12, 0, 0, 0}));
  EXPECT_EQ(DayBeforeBuildDate("Mar  1 2024"), (DateTime{2024, 2, 29, 0, 0, 0}));
  EXPECT_EQ(DayBeforeBuildDate("Jan  1 2027"), (DateTime{2026, 12, 31, 0, 0, 0}));
  EXPECT_EQ(DayBeforeBuildDate("Foo 13 2026").year, 0);
  EXPECT_EQ(DayBeforeBuildDate("Feb 30 2026").year, 0);
  EXPECT_EQ(DayBeforeBuildDate("").year, 0);
  // The program's own build date lies in the past of every true reply.
  EXPECT_GE(DayBeforeBuildDate(__DATE__).year, 2024);
}

// Reads the two characters at the offset. A leading blank or a trailing non-digit is skipped,
// letters give 0, and an offset past the end gives 0.
TEST(ReadReplyField, ReadsTwoCharactersAsANumber) {
  EXPECT_EQ(ReadReplyField("0712", 0), 7);
  EXPECT_EQ(ReadReplyField(" 5", 0), 5);
  EXPECT_EQ(ReadReplyField("5x", 0), 5);
  EXPECT_EQ(ReadReplyField("ab", 0), 0);
  EXPECT_EQ(ReadReplyField("1", 0), 1);
  EXPECT_EQ(ReadReplyField("12", 5), 0);
}

}  // namespace
}  // namespace zeto::sync
