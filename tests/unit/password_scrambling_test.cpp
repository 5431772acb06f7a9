#include "settings/password_scrambling.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace zeto::settings {
namespace {

// Replays fixed draws, so the scrambled form can be checked digit by digit.
RandomSource Draws(std::vector<int> values) {
  auto queue = std::make_shared<std::vector<int>>(std::move(values));
  return [queue](int) {
    const int value = queue->front();
    queue->erase(queue->begin());
    return value;
  };
}

TEST(HexDigits, PadsButNeverCuts) {
  EXPECT_EQ(HexDigits(0, 4), "0000");
  EXPECT_EQ(HexDigits(0xABC, 4), "0ABC");
  EXPECT_EQ(HexDigits(0x12345, 4), "12345");
  EXPECT_EQ(HexDigits(65535, 4), "FFFF");
}

TEST(ScrambleText, WritesGroupsOfFillerPayloadFiller) {
  // key 0x0102: key byte for position 1 is round(258 / 2) = 129 = 0x81.
  // 'A' (0x41) ^ 0x81 = 0xC0; fillers 0xF and 0x3.
  EXPECT_EQ(ScrambleText("A", true, Draws({0x0102, 0xF, 0x3})), "FC030102");
  EXPECT_EQ(ScrambleText("FC030102", false), "A");
}

TEST(ScrambleText, RoundTripsAnyEightBitText) {
  const std::string texts[] = {
      "", "470839", "geheim", "Straße\xE4\xF6\xFC", std::string("\x00\xFF\x80", 3), "0123456789abcdefghij"};
  for (int seed = 0; seed < 20; ++seed) {
    for (const auto& text : texts) {
      const std::string scrambled = ScrambleText(text, true);
      EXPECT_EQ(scrambled.size(), 4 * (text.size() + 1));
      EXPECT_EQ(scrambled.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      EXPECT_EQ(ScrambleText(scrambled, false), text);
    }
  }
}

TEST(ScrambleText, KeyBytesRepeatEveryEightPositions) {
  const std::string scrambled =
      ScrambleText("AAAAAAAAA", true, Draws({0xBEEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(scrambled.substr(0, 4), scrambled.substr(32, 4));
  EXPECT_NE(scrambled.substr(0, 4), scrambled.substr(4, 4));
}

TEST(ScrambleText, UnscramblesAnyTextWithoutFailing) {
  // n characters give (n - 1) / 4 characters, the default password one.
  EXPECT_EQ(ScrambleText("470839", false).size(), 1u);
  EXPECT_EQ(ScrambleText("1234", false), "");
  EXPECT_EQ(ScrambleText("", false), "");
  EXPECT_EQ(ScrambleText("12345", false).size(), 1u);
  EXPECT_EQ(ScrambleText("ZZZZZZZZZZZZ", false).size(), 2u);
  // Lower-case digits read like upper-case ones.
  EXPECT_EQ(ScrambleText("fc030102", false), "A");
}

TEST(StoredPassword, IsProtectedAndNeverReadable) {
  testing::FakeProtector protector;
  testing::Latin1CodePage codePage;
  const auto stored = StoredPasswordForm(protector, "geheim");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->rfind(kProtectedPrefix, 0), 0u);
  EXPECT_EQ(stored->find("geheim"), std::string::npos);
  EXPECT_EQ(PlainPassword(protector, codePage, *stored), "geheim");

  protector.fail = true;
  EXPECT_FALSE(StoredPasswordForm(protector, "geheim"));
  // Unreadable is not the same as empty.
  EXPECT_EQ(PlainPassword(protector, codePage, *stored), std::nullopt);
  EXPECT_EQ(PlainPassword(protector, codePage, "DPAPI:zz"), std::nullopt);
  protector.fail = false;
  EXPECT_EQ(PlainPassword(protector, codePage, *StoredPasswordForm(protector, "")), "");
}

TEST(StoredPassword, ReadsTheScrambledFormOfOlderVersions) {
  testing::FakeProtector protector;
  testing::Latin1CodePage codePage;
  const std::string scrambled = ScrambleText("Pa\xDF", true);  // "Paß" in the ANSI code page
  EXPECT_EQ(PlainPassword(protector, codePage, scrambled), "Pa\xC3\x9F");
}

}  // namespace
}  // namespace zeto::settings
