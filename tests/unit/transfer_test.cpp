/*
 * Tests ReadReplyBody through a fake read function that hands out scripted pieces. The tests check
 * how much body is kept under kMaxReplyBytes, when the result is marked as cut, how a failed read
 * is reported, and that a cancelled read stops at once.
 */
#include "sync/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <string>

namespace zeto::sync {
namespace {

// Reads from a list of pieces as they "arrive"; -1 stands for a failed read.
TransferResult ReadPieces(std::deque<long> pieces, bool& ok, const std::atomic<bool>& cancelled = false) {
  TransferResult result;
  // Each call fills at most the buffer's size. A piece larger than that is handed out over several
  // calls, and the piece is dropped from the list only once it is used up.
  ok = ReadReplyBody(result, cancelled, [&pieces](char* buffer, std::size_t size) -> long {
    if (pieces.empty()) return 0;
    long& next = pieces.front();
    if (next < 0) return -1;
    const long n = std::min(next, static_cast<long>(size));
    std::fill(buffer, buffer + n, 'x');
    next -= n;
    if (next == 0) pieces.pop_front();
    return n;
  });
  return result;
}

// Exactly the cap, even in two pieces, is not cut, while one byte more marks the body as cut. A
// failed read returns false but keeps the 27 bytes read before it.
TEST(ReadReplyBody, KeepsAtMostTheCapAndMarksALongerBodyAsCut) {
  const long cap = static_cast<long>(kMaxReplyBytes);
  struct Case {
    std::deque<long> pieces;
    std::size_t kept;
    bool cut;
    bool ok;
  } const cases[] = {
      {{}, 0, false, true},
      {{27}, 27, false, true},
      {{10, 17}, 27, false, true},
      {{cap}, kMaxReplyBytes, false, true},
      {{cap - 1, 1}, kMaxReplyBytes, false, true},
      {{cap, 1}, kMaxReplyBytes, true, true},
      {{cap * 4}, kMaxReplyBytes, true, true},
      {{27, -1}, 27, false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    bool ok = false;
    const TransferResult result = ReadPieces(c.pieces, ok);
    EXPECT_EQ(result.body.size(), c.kept) << "case " << i;
    EXPECT_EQ(result.bodyCut, c.cut) << "case " << i;
    EXPECT_EQ(ok, c.ok) << "case " << i;
  }
}

// The flag is set before the first read, so nothing is read, and that still counts as success.
TEST(ReadReplyBody, StopsReadingOnceCancelled) {
  const std::atomic<bool> cancelled = true;
  bool ok = false;
  const TransferResult result = ReadPieces({27}, ok, cancelled);
  EXPECT_TRUE(ok);
  EXPECT_EQ(result.body, "");
}

}  // namespace
}  // namespace zeto::sync
