/*
 * Checks the small text helpers: placeholder filling and backslash escapes in FormatMessageText,
 * choosing a text by flag, the trailing backslash, case-blind search and blank trimming.
 */
#include "support/text_helpers.h"

#include <gtest/gtest.h>

namespace zeto {
namespace {

TEST(FormatMessageText, FillsPlaceholders) {
  EXPECT_EQ(FormatMessageText("%1 und %1", {"A"}), "A und A");
  EXPECT_EQ(FormatMessageText("[%1] mitte [%1]"), "[] mitte []");
  EXPECT_EQ(FormatMessageText("x%10y", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "zehn"}), "xzehny");
  EXPECT_EQ(FormatMessageText("%2!", {"eins"}), "!");
  // With two arguments, "%12" reads as %1 followed by a literal 2, while "%10" takes the tenth
  // argument when ten exist. %0, %x and a lone % stay as written, and missing arguments become
  // empty.
  EXPECT_EQ(FormatMessageText("%12", {"A", "B"}), "A2");
  EXPECT_EQ(FormatMessageText("100% sicher, %0 %x"), "100% sicher, %0 %x");
}

TEST(FormatMessageText, TurnsBackslashSequencesIntoCharacters) {
  EXPECT_EQ(FormatMessageText("a\\nb"), "a\rb");
  EXPECT_EQ(FormatMessageText("a\\\\b"), "a\\b");
  EXPECT_EQ(FormatMessageText("ende\\"), "ende");
  EXPECT_EQ(FormatMessageText("\\q"), "q");
  EXPECT_EQ(FormatMessageText("\\T\\L\\H\\N"), "\t\n\"\r");
  // Arguments are interpreted as well: the backslash pass runs after the placeholders.
  EXPECT_EQ(FormatMessageText("%1", {"x\\ny"}), "x\ry");
}

TEST(ChooseText, PicksByFlag) {
  EXPECT_EQ(ChooseText("ja", true, "nein"), "ja");
  EXPECT_EQ(ChooseText("ja", false, "nein"), "nein");
  EXPECT_EQ(ChooseText("", true, "nein"), "");
}

TEST(AddTrailingBackslash, AppendsOnlyWhenMissing) {
  EXPECT_EQ(AddTrailingBackslash("C:\\"), "C:\\");
  EXPECT_EQ(AddTrailingBackslash("C:\\Programme"), "C:\\Programme\\");
  EXPECT_EQ(AddTrailingBackslash(""), "\\");
}

TEST(TextCase, FindsWordsInAnyCase) {
  EXPECT_TRUE(ContainsNoCase("<html>Willkommen bei FREENET</html>", "freenet"));
  EXPECT_FALSE(ContainsNoCase("free net", "freenet"));
  EXPECT_EQ(TrimBlanks("  proxy  "), "proxy");
  EXPECT_EQ(TrimBlanks("   "), "");
}

}  // namespace
}  // namespace zeto
