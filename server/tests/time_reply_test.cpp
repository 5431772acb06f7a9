/*
 * Checks the socket-free reply functions of time_reply.h through tables of cases. It covers the
 * fixed-width time reply and the ERR reply, the cut of a system_clock instant into UTC fields, and
 * how method, target and the served tokens pick Time, Outdated or NotFound. It also covers the
 * escaping and shortening of log lines. Each table runs every row with EXPECT, so one failing row
 * does not hide the others.
 */
#include "time_reply.h"

#include <gtest/gtest.h>

#include "sync/time_service.h"

namespace zeto::timed {
namespace {

using namespace std::chrono;

// Only the year within the century is printed, so 2100 comes out as "00", just like 2000.
TEST(TimeReply, FormatsMarkerSixTwoDigitFieldsAndMilliseconds) {
  struct Case {
    UtcTime t;
    const char* expected;
  };
  const Case cases[] = {
      {{2026, 12, 13, 14, 30, 59, 123}, "#ZETO-ZEIT#261213143059.123"},
      {{2000, 1, 1, 0, 0, 0, 0}, "#ZETO-ZEIT#000101000000.000"},
      {{2099, 12, 31, 23, 59, 59, 999}, "#ZETO-ZEIT#991231235959.999"},
      {{2009, 2, 3, 4, 5, 6, 7}, "#ZETO-ZEIT#090203040506.007"},
      {{2009, 2, 3, 4, 5, 6, 40}, "#ZETO-ZEIT#090203040506.040"},
      {{2100, 3, 1, 0, 0, 0, 500}, "#ZETO-ZEIT#000301000000.500"},  // stays 12 digits
  };
  for (const auto& c : cases) {
    const std::string reply = format_time_reply(c.t);
    EXPECT_EQ(reply, c.expected);
    // The six fields end where they always did: readers that know only them are unaffected.
    EXPECT_EQ(reply.size(), static_cast<size_t>(service::kMarkerLength + service::kFieldsLength + 4));
  }
}

TEST(TimeReply, OutdatedIsMarkerAndErr) { EXPECT_EQ(outdated_reply(), "#ZETO-ZEIT#ERR"); }

// Each row sits exactly on a whole second, so adding 999 ms 999 us must neither carry into the
// next second nor round up; the 2024-02-29 row checks the leap day.
TEST(TimeReply, ConvertsSystemClockToUtcFields) {
  struct Case {
    sys_seconds at;
    UtcTime expected;
  };
  const Case cases[] = {
      {sys_days{2026y / 12 / 13} + 14h + 30min + 59s, {2026, 12, 13, 14, 30, 59}},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s, {2024, 2, 29, 23, 59, 59}},
      {sys_days{2000y / 1 / 1}, {2000, 1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Sub-second parts are cut, not rounded: the reply shows the running second
    // and the milliseconds into it.
    const UtcTime t = to_utc(c.at + 999ms + 999us);
    // 999 us below a millisecond is floored away, leaving exactly 999.
    EXPECT_EQ(t.millisecond, 999);
    EXPECT_EQ(t.year, c.expected.year);
    EXPECT_EQ(t.month, c.expected.month);
    EXPECT_EQ(t.day, c.expected.day);
    EXPECT_EQ(t.hour, c.expected.hour);
    EXPECT_EQ(t.minute, c.expected.minute);
    EXPECT_EQ(t.second, c.expected.second);
  }
}

TEST(TimeReply, ClassifiesRequests) {
  // Two tokens are served at once. A row is Time only for exact "GET" or "HEAD", the path "/time/"
  // after reducing an absolute URL, and a whole, undecoded query equal to one token.
  const std::vector<std::string> served = {"ZETO-3.7-HT", "ZETO-3.8-HT"};
  struct Case {
    const char* method;
    const char* target;
    ReplyKind expected;
  };
  const Case cases[] = {
      {"GET", "/time/?ZETO-3.7-HT", ReplyKind::Time},
      {"GET", "/time/?ZETO-3.8-HT", ReplyKind::Time},
      {"GET", "http://zeit.example/time/?ZETO-3.7-HT", ReplyKind::Time},  // via a proxy
      {"GET", "HTTP://zeit.example:8080/time/?ZETO-3.7-HT", ReplyKind::Time},
      {"GET", "/time/?ZETO-3.6-HT", ReplyKind::Outdated},
      {"GET", "/time/?zeto-3.7-ht", ReplyKind::Outdated},  // case matters
      {"GET", "/time/?ZETO-3.7-HTX", ReplyKind::Outdated},
      {"GET", "/time/?ZETO-3.7-HT&x=1", ReplyKind::Outdated},  // whole query is the token
      {"GET", "/time/?ZETO%2D3.7-HT", ReplyKind::Outdated},    // compared undecoded
      {"GET", "/time/?", ReplyKind::Outdated},
      {"GET", "/time/", ReplyKind::Outdated},
      {"GET", "/time?ZETO-3.7-HT", ReplyKind::NotFound},
      {"GET", "/time/x?ZETO-3.7-HT", ReplyKind::NotFound},
      {"GET", "/TIME/?ZETO-3.7-HT", ReplyKind::NotFound},
      {"GET", "/", ReplyKind::NotFound},
      {"GET", "http://zeit.example?ZETO-3.7-HT", ReplyKind::NotFound},
      {"HEAD", "/time/?ZETO-3.7-HT", ReplyKind::Time},  // like GET, without the body
      {"HEAD", "/time/?ZETO-3.6-HT", ReplyKind::Outdated},
      {"HEAD", "/", ReplyKind::NotFound},
      {"POST", "/time/?ZETO-3.7-HT", ReplyKind::NotFound},
      {"get", "/time/?ZETO-3.7-HT", ReplyKind::NotFound},
  };
  for (const auto& c : cases) {
    // Streaming method and target names the failing row in the test output.
    EXPECT_EQ(classify_request(c.method, c.target, served), c.expected) << c.method << " " << c.target;
  }
}

TEST(TimeReply, EmptyTokenIsNeverServed) {
  // An empty served token matches nothing, not even an empty query; with no tokens at all, every
  // request on the time path is Outdated.
  EXPECT_EQ(classify_request("GET", "/time/?", {""}), ReplyKind::Outdated);
  EXPECT_EQ(classify_request("GET", "/time/?ZETO-3.7-HT", {}), ReplyKind::Outdated);
}

TEST(TimeReply, LogLineCarriesRequestAndKeepsItOnOneLine) {
  const UtcTime t{2026, 3, 4, 5, 6, 7};
  EXPECT_EQ(format_log_line(t, "127.0.0.1", 40312, "GET", "/time/?ZETO-3.7-HT", 200),
            "2026-03-04T05:06:07Z 127.0.0.1:40312 GET /time/?ZETO-3.7-HT 200");
  // "::1" holds a colon and so gets brackets; space, CR, LF and backslash become \x20, \x0d, \x0a
  // and \x5c, so the line can neither split nor be extended.
  EXPECT_EQ(format_log_line(t, "::1", 1, "GET", "/a b\r\nforged\\", 404),
            "2026-03-04T05:06:07Z [::1]:1 GET /a\\x20b\\x0d\\x0aforged\\x5c 404");

  // A request the parser refused has no fields yet.
  EXPECT_EQ(format_log_line(t, "", -1, "HELLO", "", 400), "2026-03-04T05:06:07Z -:- HELLO - 400");

  // The 1001-byte target is cut to its first 256 bytes followed by "...", so the line stays short
  // and the kept a's run straight into "...".
  const std::string long_target = "/" + std::string(1000, 'a');
  const std::string line = format_log_line(t, "127.0.0.1", 1, "GET", long_target, 404);
  EXPECT_LT(line.size(), 400u);
  EXPECT_NE(line.find("a... 404"), std::string::npos);
}

}  // namespace
}  // namespace zeto::timed
