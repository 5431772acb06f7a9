#include "sync/time_reply.h"

#include <gtest/gtest.h>

#include "sync/time_service.h"

namespace zeto::sync {
namespace {

const std::string kMarker = service::kReplyMarker;

TEST(ParseTimeReply, ReadsTheSixFields) {
  const TimeReply reply = ParseTimeReply(kMarker + "261213143059 und mehr", kMarker);
  EXPECT_EQ(reply.kind, ReplyKind::Time);
  EXPECT_EQ(reply.utc, (DateTime{2026, 12, 13, 14, 30, 59}));
  EXPECT_EQ(ParseTimeReply(kMarker + "990101000000", kMarker).utc.year, 2099);
  EXPECT_EQ(ParseTimeReply(kMarker + "000229235959", kMarker).kind, ReplyKind::Time);  // 2000 is a leap year
}

TEST(ParseTimeReply, SortsTheSpecialReplies) {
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
      {kMarker + "err", ReplyKind::BadTime},
      {"x" + kMarker + "ERR", ReplyKind::NoMarker},
      {kMarker, ReplyKind::BadTime},  // every field reads 0
      {kMarker + "261399250000", ReplyKind::BadTime},
      {kMarker + "260230120000", ReplyKind::BadTime},  // no 30 February
      {kMarker + "250229120000", ReplyKind::BadTime},  // 2025 is no leap year
      {kMarker + "261213246000", ReplyKind::BadTime},
      {kMarker + "2612131430", ReplyKind::Time},  // missing seconds read as 0
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimeReply(c.data, kMarker).kind, c.kind) << c.data;
}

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
